#include "capture/screenbackend.h"

bool SetScreenBackend(ScreenBackend backend) { return backend == ScreenBackend::Auto; }
ScreenBackend GetScreenBackend() { return ScreenBackend::Auto; }
bool IsWaylandSession() { return false; }
ScreenBackend ResolveScreenBackend() { return ScreenBackend::Auto; }
void ForgetScreenBackendAnswer() {}
