#include "processcontrol.h"

#include <objbase.h>
#include <windows.h>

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
