#include "processcontrol.h"

#include <objbase.h>
#include <psapi.h>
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

double Seconds(const FILETIME& time) {
  ULARGE_INTEGER value{};
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return value.QuadPart / 1e7;  // 100 ns units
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

double CpuSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}

long PeakRssKb() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

std::string NoMonitorReason() { return "no monitor found"; }
