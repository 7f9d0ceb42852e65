#pragma once

#include <windows.h>
#include <timeapi.h>

// Millisecond timer resolution for the life of the object, so that a
// capture thread's sleeps end within about a millisecond of their deadline
// instead of on the system's default 15.6 ms tick.
class TimerResolution {
 public:
  TimerResolution() : raised(timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~TimerResolution() {
    if (raised) timeEndPeriod(1);
  }
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;

 private:
  bool raised;
};
