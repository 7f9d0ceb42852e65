#include "app/sleepinhibitor.h"

// Placeholder until the Windows request lands: nothing is held.
struct SleepInhibitor::Requests {};

SleepInhibitor::SleepInhibitor() : requests_(std::make_unique<Requests>()) {}

SleepInhibitor::~SleepInhibitor() { Release(); }

bool SleepInhibitor::Acquire(const QString& /*reason*/) { return false; }

void SleepInhibitor::Release() {}

bool SleepInhibitor::IsHeld() const { return false; }
