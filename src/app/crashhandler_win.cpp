#include "app/crashhandler.h"

// Placeholder until the Windows crash hook lands: nothing is armed.
void InstallCrashFilter() {}
