#include "app/sessionwatcher.h"

// Placeholder until the Windows session notifications land.
class SessionWatcherBackend {};

SessionWatcher::SessionWatcher(QObject* parent)
    : QObject(parent), backend_(std::make_unique<SessionWatcherBackend>()) {}

SessionWatcher::~SessionWatcher() = default;

bool SessionWatcher::WatchTerminationSignal() { return false; }
