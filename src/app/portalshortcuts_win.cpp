// Windows has no desktop portal: the program's own hot keys work there.

#include "app/portalshortcuts.h"

class PortalShortcutsBackend {};

PortalShortcuts::PortalShortcuts(QObject* parent) : QObject(parent), state_(State::Unavailable) {}

PortalShortcuts::PortalShortcuts(const QString&, QObject* parent) : QObject(parent), state_(State::Unavailable) {}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::Bind(const HotKeySetting&, const HotKeySetting&) {}

QString PortalShortcuts::SessionHandle() const { return QString(); }

void PortalShortcuts::SetState(State state) { state_ = state; }

QString PortalShortcuts::TriggerText(int, int) { return QString(); }

PortalShortcuts* CreatePortalShortcuts(QObject*) { return nullptr; }
