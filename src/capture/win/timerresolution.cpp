#include "capture/win/timerresolution.h"

#include <glog/logging.h>
#include <timeapi.h>

#include <mutex>

namespace {

// From processthreadsapi.h, kept here so that the lookup at run time does
// not depend on the headers' Windows version.
constexpr int kProcessPowerThrottling = 4;  // PROCESS_INFORMATION_CLASS
constexpr ULONG kThrottlingStateVersion = 1;  // PROCESS_POWER_THROTTLING_CURRENT_VERSION
constexpr ULONG kIgnoreTimerResolution = 0x4;  // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION

struct PowerThrottlingState {  // PROCESS_POWER_THROTTLING_STATE
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};

std::mutex g_lock;
int g_holders = 0;  // under g_lock
TimerResolution::SetProcessInformationFunction g_testFunction = nullptr;  // under g_lock

TimerResolution::SetProcessInformationFunction SystemSetProcessInformation() {
  static const auto function = reinterpret_cast<TimerResolution::SetProcessInformationFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
  return function;
}

// keep: the system must honour this process's timer resolution also while
// its windows are hidden; otherwise the system decides again. Under g_lock.
void KeepTimerResolution(bool keep) {
  const TimerResolution::SetProcessInformationFunction function =
      g_testFunction != nullptr ? g_testFunction : SystemSetProcessInformation();
  if (function == nullptr) {
    LOG(INFO) << "no SetProcessInformation: the timer resolution may be throttled while the program is hidden";
    return;
  }
  PowerThrottlingState state{kThrottlingStateVersion, keep ? kIgnoreTimerResolution : 0, 0};
  if (function(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state)) {
    LOG(INFO) << (keep ? "the timer resolution is kept while the program is hidden"
                       : "the timer resolution is left to the system again");
    return;
  }
  LOG(INFO) << "the system does not take the timer-throttling choice, the timer resolution may be throttled "
               "while the program is hidden,error is "
            << GetLastError();
}

}  // namespace

TimerResolution::TimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_holders++ == 0) KeepTimerResolution(true);
}

TimerResolution::~TimerResolution() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (--g_holders == 0) KeepTimerResolution(false);
  }
  if (raised_) timeEndPeriod(1);
}

void TimerResolution::UseSetProcessInformationForTesting(SetProcessInformationFunction function) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_testFunction = function;
}
