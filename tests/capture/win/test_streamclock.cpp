// Capture times of a stream's packets from the device position and
// system-clock stamps that may come late.

#include "capture/win/streamclock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>

namespace {

const int kRate = 48000;
const int kPacket = 480;      // 10 ms
const int64_t kT0 = 5000000;  // capture time of position 0

int64_t TrueTime(uint64_t position) { return kT0 + static_cast<int64_t>(position) * 1000000 / kRate; }

TEST(StreamClockTest, StampsOnTimeGiveTheirOwnTimes) {
  StreamClock clock(kRate);
  for (uint64_t p = 0; p < 100 * kPacket; p += kPacket) {
    ASSERT_EQ(clock.Place(TrueTime(p), p, TrueTime(p) + 10000), TrueTime(p));
  }
}

TEST(StreamClockTest, LateStampsInBurstsGiveSmoothTimes) {
  StreamClock clock(kRate);
  int64_t worst = 0;
  for (int i = 0; i < 600; ++i) {  // 6 s
    const uint64_t p = static_cast<uint64_t>(i) * kPacket;
    // Read in bursts of four: stamped when the burst is read, 0 to 30 ms late.
    const int64_t late = (3 - i % 4) * 10000;
    const int64_t placed = clock.Place(TrueTime(p) + late, p, TrueTime(p) + late);
    if (i >= 4) worst = std::max(worst, std::abs(placed - TrueTime(p)));
  }
  EXPECT_LE(worst, 1);
}

TEST(StreamClockTest, LostFramesMoveTheTimeOn) {
  StreamClock clock(kRate);
  uint64_t p = 0;
  for (; p < 50 * kPacket; p += kPacket) clock.Place(TrueTime(p), p, TrueTime(p));
  p += kRate / 10;  // the device lost 100 ms
  EXPECT_EQ(clock.Place(TrueTime(p), p, TrueTime(p)), TrueTime(p));
}

TEST(StreamClockTest, FollowsADeviceClockThatRunsSlow) {
  // The device counts 100 ppm fewer frames than the system clock says.
  StreamClock clock(kRate);
  int64_t worst = 0;
  for (int i = 0; i < 6000; ++i) {  // 60 s
    const uint64_t p = static_cast<uint64_t>(i) * kPacket;
    const int64_t system = kT0 + static_cast<int64_t>(i) * 10000 * 10001 / 10000;
    worst = std::max(worst, std::abs(clock.Place(system, p, system) - system));
  }
  EXPECT_LE(worst, 2 * StreamClock::kWindowUs / 10000 + 1);  // the drift over the window, 0.2 ms
}

TEST(StreamClockTest, APositionThatDoesNotMoveLeavesTheStamps) {
  StreamClock clock(kRate);
  EXPECT_EQ(clock.Place(kT0, 0, kT0), kT0);
  EXPECT_EQ(clock.Place(kT0 + 10000, 0, kT0 + 10000), kT0 + 10000);
  EXPECT_EQ(clock.Place(kT0 + 25000, 0, kT0 + 25000), kT0 + 25000);
}

TEST(StreamClockTest, APositionCountingFromZeroAgainStartsOver) {
  StreamClock clock(kRate);
  for (uint64_t p = 0; p < 20 * kPacket; p += kPacket) clock.Place(TrueTime(p), p, TrueTime(p));
  const int64_t later = kT0 + 9000000;
  EXPECT_EQ(clock.Place(later, 0, later), later);
  EXPECT_EQ(clock.Place(later + 10000, kPacket, later + 10000), later + 10000);
}

// What a driver that scales the counter as (ticks * 10^7) / frequency in
// 64 bits hands over: it wraps once ticks * 10^7 passes 2^63.
uint64_t OverflowingStamp(int64_t counterUs) {
  const uint64_t ticks = static_cast<uint64_t>(counterUs) * 10;  // a 10 MHz counter
  return static_cast<uint64_t>(static_cast<int64_t>(ticks * 10000000u) / 10000000);
}

TEST(CounterStampTest, PlausibleStampsAreTimedAndOthersRefused) {
  const int64_t kNow = 7000000;           // the timeline's clock
  const int64_t kHour = 3600 * 1000000LL;
  struct Case {
    const char* what;
    int64_t counterUs;
    uint64_t stamp100ns;
    int64_t expected;
  } cases[] = {
      {"this very moment", 90 * kHour, 90 * kHour * 10, kNow},
      {"a packet 30 ms old", 90 * kHour, (90 * kHour - 30000) * 10, kNow - 30000},
      {"a fraction of a microsecond ahead", 5000000, 5000000 * 10 + 9, kNow},
      {"as old as a stamp may be", 90 * kHour, (90 * kHour - kOldestStampUs) * 10, kNow - kOldestStampUs},
      {"older", 90 * kHour, (90 * kHour - kOldestStampUs - 1) * 10, -1},
      {"ahead of now", 90 * kHour, (90 * kHour + 2) * 10, -1},
      {"a wrapped stamp after 26 hours", 26 * kHour, OverflowingStamp(26 * kHour), -1},
      {"a wrapped stamp after 90 hours", 90 * kHour, OverflowingStamp(90 * kHour), -1},
      {"the counter's largest value", 90 * kHour, UINT64_MAX, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CounterStampToTime(c.stamp100ns, c.counterUs, kNow), c.expected) << c.what;
  }
  // Before the wrap the same driver's stamps are right.
  EXPECT_EQ(CounterStampToTime(OverflowingStamp(25 * kHour), 25 * kHour, kNow), kNow);
}

}  // namespace
