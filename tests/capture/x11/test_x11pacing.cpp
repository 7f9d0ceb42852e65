// The frame-rate schedule of both X11 capturers, measured on delivered
// frames: counts, timestamps and the skipped-slot counter.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "capture/framepacer.h"
#include "capture/threadpriority.h"
#include "capture/x11/ximagecapturer.h"
#include "capture/x11/xshmcapturer.h"
#include "x11testsupport.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

using std::chrono::milliseconds;

enum class Kind { Shm, XImage };

std::unique_ptr<WindowCapturerInterface> MakeCapturer(Kind kind) {
  if (kind == Kind::Shm) return std::make_unique<XShmCapturer>();
  return std::make_unique<XImageCapturer>();
}

struct PacingCase {
  const char* name;
  double frameRate;
  int64_t expectedInterval;  // microseconds
  milliseconds runFor;
  milliseconds callbackDelay;
};

const PacingCase kPacingCases[] = {
    {"Steady30", 30, 33333, milliseconds(2000), milliseconds(0)},
    {"NoRateMeans25", 0, 40000, milliseconds(1000), milliseconds(0)},
    // Every frame takes 80 ms in the callback: each capture starts late,
    // at once, and the slots that passed meanwhile are skipped.
    {"LateFramesSkipSlots", 30, 33333, milliseconds(1000), milliseconds(80)},
};

void PrintTo(const PacingCase& pacing, std::ostream* out) { *out << pacing.name; }

class X11PacingTest : public testing::TestWithParam<std::tuple<Kind, PacingCase>> {};

TEST_P(X11PacingTest, FramesFollowTheSchedule) {
  const Kind kind = std::get<0>(GetParam());
  const PacingCase& pacing = std::get<1>(GetParam());
  auto capturer = MakeCapturer(kind);
  CaptureParams params;
  params.mode = Region;
  params.region = {0, 0, 320, 240};
  params.frameRate = pacing.frameRate;
  ASSERT_TRUE(capturer->Init(params));
  FrameLog log;
  log.SetCallbackDelay(pacing.callbackDelay);
  log.Attach(*capturer);

  const int64_t started = av_gettime_relative();
  ASSERT_TRUE(capturer->Start());
  std::this_thread::sleep_for(pacing.runFor);
  capturer->Stop();
  const int64_t stopped = av_gettime_relative();

  const std::vector<FrameRecord> records = log.Records();
  ASSERT_GE(records.size(), 2u);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_GT(records[i].pts, records[i - 1].pts) << "pts must rise";
    gaps.push_back(records[i].pts - records[i - 1].pts);
  }
  // Every slot of the run was either used or counted as skipped.
  const int64_t slots = (stopped - started) / pacing.expectedInterval + 1;
  const uint64_t delivered = capturer->framesDelivered.load();
  const uint64_t skipped = capturer->framesSkipped.load();
  EXPECT_EQ(delivered, records.size());
  EXPECT_GE(static_cast<int64_t>(delivered + skipped), slots - 4);
  EXPECT_LE(static_cast<int64_t>(delivered + skipped), slots + 1);

  std::sort(gaps.begin(), gaps.end());
  const int64_t median = gaps[gaps.size() / 2];
  if (pacing.callbackDelay.count() == 0) {
    // A busy machine may cost a few slots; a schedule that loses slots as a
    // matter of course would skip about as many as it keeps.
    EXPECT_LE(static_cast<int64_t>(skipped), slots / 4) << "an idle capture should keep nearly every slot";
    EXPECT_NEAR(static_cast<double>(median), static_cast<double>(pacing.expectedInterval),
                pacing.expectedInterval * 0.15);
  } else {
    // 80 ms of work per frame spans about 2.4 slots: the next capture
    // starts as soon as the callback returns (no wait for a later slot,
    // no burst), and 1 or 2 slots are skipped each time.
    EXPECT_GE(skipped, delivered);
    EXPECT_GE(median, 80000);
    EXPECT_LE(median, 100000);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, X11PacingTest,
                         testing::Combine(testing::Values(Kind::Shm, Kind::XImage), testing::ValuesIn(kPacingCases)),
                         [](const testing::TestParamInfo<std::tuple<Kind, PacingCase>>& info) {
                           return std::string(std::get<0>(info.param) == Kind::Shm ? "Shm" : "XImage") + "_" +
                                  std::get<1>(info.param).name;
                         });

// The capture thread wakes for each slot ahead of ordinary threads: on a
// busy machine a wake-up behind them can miss its slot.
TEST(X11CaptureThreadTest, RunsAheadOfOrdinaryThreads) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may lower a niceness without RealtimeKit";
  const int ownNiceness = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  for (const Kind kind : {Kind::Shm, Kind::XImage}) {
    auto capturer = MakeCapturer(kind);
    CaptureParams params;
    params.mode = Region;
    params.region = {0, 0, 64, 64};
    params.frameRate = 30;
    ASSERT_TRUE(capturer->Init(params));
    std::atomic<int> niceness{100};
    capturer->SetCallbacks(
        [&](AVFrame*, const FrameDamage*) { niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }, nullptr);
    ASSERT_TRUE(capturer->Start());
    const int64_t deadline = av_gettime_relative() + 5000000;
    while (niceness == 100 && av_gettime_relative() < deadline) std::this_thread::sleep_for(milliseconds(10));
    capturer->Stop();
    ASSERT_NE(niceness, 100) << "no frame within 5 s";
    EXPECT_EQ(niceness, kCaptureThreadNice);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), ownNiceness)
        << "the owner keeps its own";
  }
}

TEST(FramePacerTest, IntervalComesFromTheFrameRate) {
  EXPECT_EQ(FramePacer(30).Interval(), 33333);
  EXPECT_EQ(FramePacer(25).Interval(), 40000);
  EXPECT_EQ(FramePacer(60).Interval(), 16666);
  EXPECT_EQ(FramePacer(0).Interval(), 40000);
  EXPECT_EQ(FramePacer(-5).Interval(), 40000);
}

TEST(FramePacerTest, StopEndsAWaitEarly) {
  FramePacer pacer(0.5);  // a slot every 2 s
  std::atomic<bool> running{true};
  EXPECT_EQ(pacer.WaitNextSlot(running), 0);
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    running = false;
  });
  const int64_t before = av_gettime_relative();
  EXPECT_EQ(pacer.WaitNextSlot(running), -1);
  EXPECT_LT(av_gettime_relative() - before, 1000000);
  stopper.join();
}

}  // namespace
