#include "capture/windowlist.h"

bool WindowCaptureAvailable() { return false; }

std::vector<TopLevelWindow> ListTopLevelWindows() { return {}; }

StillImage CaptureWindowImage(WindowHandle) { return StillImage{}; }
