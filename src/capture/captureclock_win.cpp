#include "capture/captureclock.h"

#include <windows.h>

namespace {

// The counter's frequency is fixed at boot.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart > 0 ? value.QuadPart : 1;
  }();
  return frequency;
}

}  // namespace

int64_t CaptureClockNow() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const int64_t ticks = counter.QuadPart;
  const int64_t perSecond = CounterFrequency();
  // In two parts, so that ticks x 1,000,000 cannot overflow.
  return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}
