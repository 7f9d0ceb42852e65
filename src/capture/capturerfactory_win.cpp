#include "capture/capturerfactory.h"

#include <windows.h>

#include <glog/logging.h>

#include <string>

#include "capture/win/dxgicapturer.h"
#include "capture/win/gdicapturer.h"
#include "capture/win/graphicscapturecapturer.h"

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

std::unique_ptr<WindowCapturerInterface> CreateScreenCapturer() { return CreateScreenCapturer(MonitorHandle{}); }

std::unique_ptr<WindowCapturerInterface> CreateScreenCapturer(MonitorHandle monitor) {
  if (IsWindows8OrLater()) {
    auto duplication = std::make_unique<DXGICapturer>();
    if (duplication->Probe(monitor)) return duplication;
    // Its log lines say why (DXGI_ERROR_UNSUPPORTED: a display the
    // adapter cannot duplicate, a remote session).
    LOG(INFO) << "desktop duplication cannot capture "
              << (monitor.IsNull() ? std::string("the primary monitor") : "monitor " + std::to_string(monitor.index))
              << "; GDI captures it";
  }
  return std::make_unique<GdiCapturer>();
}

std::unique_ptr<WindowCapturerInterface> CreateWindowCapturer() {
  return CreateWindowCapturerWith(SystemGraphicsCaptureApi());
}
