#include "processcontrol.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "core/utils.h"

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopEvent);
      // For the close, log-off and shutdown events the system ends the
      // process when this returns; give the main loop time to finish the
      // file first (the system allows about five seconds).
      if (type >= CTRL_CLOSE_EVENT) Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void StartPlatformServices() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

void CatchStopRequests() {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitForStopRequest(int milliseconds) {
  return WaitForSingleObject(stopEvent, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

std::string NoMonitorReason() { return "no monitor found"; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}
