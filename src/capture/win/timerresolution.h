#pragma once

#include <windows.h>

// Millisecond timer resolution for the life of the object, so that a
// capture thread's sleeps end within about a millisecond of their deadline
// instead of on the system's default 15.6 ms tick.
//
// From Windows 11 on the system ignores a raised resolution for a process
// whose windows are minimised or hidden (the program in the tray while it
// records) unless the process opts out of that throttling. So while the
// first object of the process lives, the process opts out
// (SetProcessInformation with ProcessPowerThrottling, the control bit
// PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION and the state bit
// clear: never ignore this process's timer requests); when the last one
// goes, the choice is left to the system again. SetProcessInformation is
// looked up at run time: older Windows and Wine may lack it, or refuse the
// request; the result is logged either way.
//
// Threads: any; the opt-out is counted across threads.
class TimerResolution {
 public:
  TimerResolution();
  ~TimerResolution();
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;

  // The signature of SetProcessInformation, and the one the class calls
  // instead of the system's, for tests; null puts the system's back.
  using SetProcessInformationFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  static void UseSetProcessInformationForTesting(SetProcessInformationFunction function);

 private:
  bool raised_;
};
