#include "app/captureexclusion.h"

// An X server or a Wayland compositor records every window on the screen:
// no window can be kept out of the picture, so none is shown over it.

unsigned long SystemBuildNumber() { return 0; }

bool ExcludeFromCapture(WId /*window*/) { return false; }

void SetCaptureExclusionSystemForTesting(const CaptureExclusionSystem& /*system*/) {}
