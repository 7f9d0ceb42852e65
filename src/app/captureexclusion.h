#pragma once

#include <QtGui/qwindowdefs.h>

#include <functional>

// Keeps a window of the program out of screen captures, so that it can lie
// over a recorded screen without being recorded (the full-screen recording
// bar). Windows 10 2004 (build 19041) and later have it:
// SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE); there it is asked for
// once the running build says so (RtlGetVersion, which a manifest cannot
// make lie) and counts only when the call succeeds. Elsewhere (an older
// Windows, Linux) nothing is done and the answer is false: such a window
// must not be shown over the picture. GUI thread.
bool ExcludeFromCapture(WId window);

// The running system's build number (Windows: RtlGetVersion's dwBuildNumber;
// 0 where there is none).
unsigned long SystemBuildNumber();

// The first Windows build that can exclude a window from captures.
constexpr unsigned long kFirstBuildExcludingFromCapture = 19041;

// For tests: where the build number and the affinity call come from; empty
// functions put the system's own back.
struct CaptureExclusionSystem {
  std::function<unsigned long()> buildNumber;
  // (window, affinity) -> whether the call succeeded.
  std::function<bool(WId, unsigned long)> setDisplayAffinity;
};
void SetCaptureExclusionSystemForTesting(const CaptureExclusionSystem& system);
