/*
 * Asks Windows to leave a window out of captures once the running build is known to be new enough.
 * ExcludeFromCapture takes the build from SystemBuildNumber, answers false below the first
 * suitable one, and otherwise returns whether the affinity call succeeded. Both steps look first
 * in the shared TestSystem, where an empty function means the real system is asked.
 */
#include "app/captureexclusion.h"

#include <windows.h>

#include <glog/logging.h>

#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace {

CaptureExclusionSystem& TestSystem() {
  static CaptureExclusionSystem system;
  return system;
}

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

unsigned long RealBuildNumber() {
  // GetVersionEx answers what the manifest claims; ntdll tells the truth.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // A 0 from any failure here lies below the first suitable build, so ExcludeFromCapture then
  // refuses without trying the call.
  if (!ntdll) return 0;
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!rtl_get_version) return 0;
  OSVERSIONINFOW info{};
  // The size tells RtlGetVersion which structure it was given, so it is set before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtl_get_version(&info) != 0) return 0;
  return info.dwBuildNumber;
}

bool RealSetDisplayAffinity(WId window, unsigned long affinity) {
  if (SetWindowDisplayAffinity(reinterpret_cast<HWND>(window), affinity)) return true;
  LOG(ERROR) << "SetWindowDisplayAffinity failed,error is " << GetLastError();
  return false;
}

}  // namespace

unsigned long SystemBuildNumber() {
  if (TestSystem().buildNumber) return TestSystem().buildNumber();
  return RealBuildNumber();
}

bool ExcludeFromCapture(WId window) {
  const unsigned long build = SystemBuildNumber();
  if (build < kFirstBuildExcludingFromCapture) {
    LOG(INFO) << "windows build " << build << " cannot keep a window out of the capture";
    return false;
  }
  const bool excluded = TestSystem().setDisplayAffinity
                            ? TestSystem().setDisplayAffinity(window, WDA_EXCLUDEFROMCAPTURE)
                            : RealSetDisplayAffinity(window, WDA_EXCLUDEFROMCAPTURE);
  LOG(INFO) << "window kept out of the capture (build " << build << "): " << (excluded ? "yes" : "no");
  return excluded;
}

void SetCaptureExclusionSystemForTesting(const CaptureExclusionSystem& system) { TestSystem() = system; }
