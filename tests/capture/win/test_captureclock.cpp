// The clock of a recording in the Windows build, with the FFmpeg libraries
// the package ships (run under Wine): every timestamp and the frame pacing
// come from the performance counter, which a step of the wall clock does
// not move. The shipped avutil has no monotonic clock on Windows
// (av_gettime_relative_is_monotonic() is 0: av_gettime_relative() is the
// wall clock plus 42 hours), so a recording paced by it froze or jumped
// when the time was set. And the power-throttling opt-out that keeps the
// timer resolution of a hidden program on Windows 11.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "capture/captureclock.h"
#include "capture/win/gdicapturer.h"
#include "capture/win/timerresolution.h"
#include "support/framelog.h"
#include "support/logcapture.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// The performance counter in microseconds, read here on its own.
int64_t CounterUs() {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(static_cast<long double>(counter.QuadPart) * 1000000 / frequency.QuadPart);
}

TEST(CaptureClockWin, IsThePerformanceCounter) {
  for (int i = 0; i < 10000; ++i) {
    // One microsecond either way for the rounding of the two conversions.
    const int64_t before = CounterUs();
    const int64_t now = CaptureClockNow();
    const int64_t after = CounterUs();
    ASSERT_LE(before - 1, now) << "read " << i;
    ASSERT_LE(now, after + 1) << "read " << i;
  }
}

// Monotonic across threads: a reading taken after another thread's reading
// (seen through an atomic) is never smaller.
TEST(CaptureClockWin, NeverGoesBackAcrossThreads) {
  std::atomic<int64_t> latest{CaptureClockNow()};
  std::atomic<int> backwards{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200000; ++i) {
        const int64_t seen = latest.load();
        const int64_t now = CaptureClockNow();
        if (now < seen) backwards.fetch_add(1);
        int64_t expected = seen;
        while (expected < now && !latest.compare_exchange_weak(expected, now)) {
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(backwards.load(), 0);
}

// Why the library's relative clock is not used: in this build it is the
// wall clock.
TEST(CaptureClockWin, TheLibraryClockIsNotTheCaptureClock) {
  const int monotonic = av_gettime_relative_is_monotonic();
  std::printf("av_gettime_relative_is_monotonic() = %d\n", monotonic);
  RecordProperty("avutil_relative_clock_monotonic", monotonic);
  if (monotonic) GTEST_SKIP() << "this avutil has a monotonic clock of its own";
  const int64_t offset = av_gettime_relative() - av_gettime();
  EXPECT_NEAR(static_cast<double>(offset), 42.0 * 3600 * 1000000, 1000000.0) << "the wall clock plus 42 hours";
  EXPECT_GT(std::llabs(av_gettime_relative() - CaptureClockNow()), int64_t{3600} * 1000000);
}

// The screen capturer stamps its frames with the capture clock and paces
// them by it: each timestamp lies between counter readings taken before the
// start and after the stop, and the frames come at the frame rate.
TEST(CaptureClockWin, ScreenFramesAreStampedAndPacedOnTheCounter) {
  GdiCapturer capturer;
  CaptureParams params;
  params.mode = Region;
  params.region = {0, 0, 320, 240};
  params.frameRate = 20;
  ASSERT_TRUE(capturer.Init(params));
  FrameLog log;
  log.Attach(capturer);
  const int64_t started = CounterUs();
  ASSERT_TRUE(capturer.Start());
  const bool got = log.WaitForFrames(8, std::chrono::milliseconds(10000));
  capturer.Stop();
  const int64_t stopped = CounterUs();
  ASSERT_TRUE(got) << "fewer than 8 frames within 10 s";
  const std::vector<FrameRecord> records = log.Records();
  std::vector<int64_t> gaps;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_GE(records[i].pts, started) << "frame " << i;
    EXPECT_LE(records[i].pts, stopped) << "frame " << i;
    if (i > 0) gaps.push_back(records[i].pts - records[i - 1].pts);
  }
  std::sort(gaps.begin(), gaps.end());
  // The slots of 50 ms are counted on the same clock as the stamps.
  EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 50000.0, 10000.0);
}

struct ThrottlingCall {
  int informationClass;
  DWORD size;
  ULONG version;
  ULONG controlMask;
  ULONG stateMask;
};

std::vector<ThrottlingCall>& ThrottlingCalls() {
  static std::vector<ThrottlingCall> calls;
  return calls;
}

BOOL WINAPI RecordThrottlingCall(HANDLE process, int informationClass, LPVOID information, DWORD size) {
  EXPECT_EQ(GetProcessId(process), GetCurrentProcessId());
  const ULONG* state = static_cast<const ULONG*>(information);
  ThrottlingCalls().push_back({informationClass, size, state[0], state[1], state[2]});
  return TRUE;
}

// While a capture thread holds the millisecond timer, the process opts out
// of the throttling of timer resolution (ProcessPowerThrottling, version 1,
// control PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION, state 0); the
// last holder leaves the choice to the system again.
TEST(TimerResolutionWin, KeepsTheTimerResolutionWhileHeld) {
  ThrottlingCalls().clear();
  TimerResolution::UseSetProcessInformationForTesting(&RecordThrottlingCall);
  {
    TimerResolution first;
    ASSERT_EQ(ThrottlingCalls().size(), 1u);
    {
      TimerResolution second;  // another capture thread: nothing new
      EXPECT_EQ(ThrottlingCalls().size(), 1u);
    }
    EXPECT_EQ(ThrottlingCalls().size(), 1u);
  }
  TimerResolution::UseSetProcessInformationForTesting(nullptr);
  ASSERT_EQ(ThrottlingCalls().size(), 2u);
  const ThrottlingCall& optOut = ThrottlingCalls()[0];
  EXPECT_EQ(optOut.informationClass, ProcessPowerThrottling);
  EXPECT_EQ(optOut.size, sizeof(PROCESS_POWER_THROTTLING_STATE));
  EXPECT_EQ(optOut.version, ULONG{PROCESS_POWER_THROTTLING_CURRENT_VERSION});
  EXPECT_EQ(optOut.controlMask, ULONG{PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION});
  EXPECT_EQ(optOut.stateMask, 0u);
  const ThrottlingCall& back = ThrottlingCalls()[1];
  EXPECT_EQ(back.informationClass, ProcessPowerThrottling);
  EXPECT_EQ(back.controlMask, 0u);
  EXPECT_EQ(back.stateMask, 0u);
}

// The system's own call, whatever it answers (Wine and Windows before 11
// may refuse it), is made and logged; a capture runs either way.
TEST(TimerResolutionWin, TheSystemsAnswerIsLogged) {
  LogCapture log;
  { TimerResolution held; }
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "the timer resolution is kept while the program is hidden") ||
              log.Contains(google::GLOG_INFO, "the system does not take the timer-throttling choice") ||
              log.Contains(google::GLOG_INFO, "no SetProcessInformation"));
  for (const char* line : {"kept while the program is hidden", "does not take the timer-throttling choice",
                           "no SetProcessInformation"}) {
    if (log.Contains(google::GLOG_INFO, line)) std::printf("logged: %s\n", line);
  }
}

}  // namespace
