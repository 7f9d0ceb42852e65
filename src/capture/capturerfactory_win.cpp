#include "capture/capturerfactory.h"

#include <windows.h>

#include "capture/win/dxgicapturer.h"
#include "capture/win/gdicapturer.h"

namespace {

// Windows 8 (6.2) or later: desktop duplication may be there.
bool IsWindows8OrLater() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 2;
  version.wServicePackMajor = 0;
  DWORDLONG conditions = 0;
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions) !=
         FALSE;
}

}  // namespace

WindowCapturerInterface* CreateScreenCapturer() {
  if (IsWindows8OrLater()) {
    auto* duplication = new DXGICapturer();
    if (duplication->Probe(MonitorHandle{})) return duplication;
    delete duplication;
  }
  return new GdiCapturer();
}
