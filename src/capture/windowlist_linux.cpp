#include "capture/windowlist.h"

#include "capture/portal/portalsources.h"
#include "capture/screenbackend.h"

bool WindowCaptureAvailable() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) return PortalOffersWindows();
  return false;
}

std::vector<TopLevelWindow> ListTopLevelWindows() { return {}; }

StillImage CaptureWindowImage(WindowHandle) { return StillImage{}; }
