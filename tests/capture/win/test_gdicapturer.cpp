// The GDI screen capturer against Wine's desktop (the test desktop's X
// screen): what the frames show, the pointer, the frame schedule and the
// life cycle.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "capture/captureclock.h"
#include "capture/monitors.h"
#include "capture/win/gdicapturer.h"
#include "support/framelog.h"
#include "support/logcapture.h"
#include "wintestsupport.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

namespace {

using std::chrono::milliseconds;

// Each test puts windows of known colours, or a cursor, on a real desktop, runs a GdiCapturer over
// it and compares single pixels, frame fields or counters with values worked out by hand. Scenes
// are drawn asynchronously, so the picture tests first poll until the screen or the cursor has
// caught up, and only then grab a frame. Frames reach the tests through callbacks on the capture
// thread, mostly into a FrameLog that is attached before Start and read after Stop. The
// parameterised suites cover regions, pointer positions and frame rates; the rest walk through
// Init, Start, Stop, Deinit and destruction. The fixed coordinates need a 1920 x 1080 primary
// monitor with its corner at (0, 0).
CaptureParams RegionParams(ScreenRect region, double frameRate = 30, bool recordMouse = false) {
  CaptureParams params;
  params.mode = Region;
  params.region = region;
  params.frameRate = frameRate;
  params.recordMouse = recordMouse;
  return params;
}

// With no monitor marked primary the result is a default MonitorInfo, so the full-screen test
// checks the handle for null before it relies on the rectangle.
MonitorInfo PrimaryMonitor() {
  for (const MonitorInfo& monitor : EnumMonitors()) {
    if (monitor.primary) return monitor;
  }
  return MonitorInfo{};
}

// One picture as 4 bytes per pixel without row padding: the tests require pixels.size() to be
// width * height * 4.
struct Grab {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// The coordinates are relative to whatever picture is being checked: the grabbed frame in
// ExpectPixels, but the whole screen in ColourSceneIsShown.
struct PixelExpectation {
  int x;
  int y;
  uint32_t rgb;
};

// The first frame of a capturer started with these parameters.
testing::AssertionResult GrabFirstFrame(const CaptureParams& params, Grab* grab) {
  GdiCapturer capturer;
  if (!capturer.Init(params)) return testing::AssertionFailure() << "Init failed";
  FrameLog log;
  log.Attach(capturer);
  if (!capturer.Start()) return testing::AssertionFailure() << "Start failed";
  const bool got = log.WaitForFrames(1, milliseconds(5000));
  // Stopping comes before the check of `got`, so both outcomes leave with the capture ended. `log`
  // is declared after `capturer` and is destroyed first; a capture still running then would call
  // into a dead log.
  capturer.Stop();
  if (!got) return testing::AssertionFailure() << "no frame within 5 s";
  // Further frames may have arrived between the wait and Stop, so this can be a later frame than
  // the first. The scenes stand still, so the content is the same.
  grab->pixels = log.LastPixels(&grab->width, &grab->height);
  return testing::AssertionSuccess();
}

// Waits until the screen shows `rgb` at (x, y): windows are drawn by
// their own thread and reach the X screen a little later.
testing::AssertionResult WaitForScreenPixel(int x, int y, uint32_t rgb) {
  // av_gettime_relative counts microseconds, so this is 10 s from now. The do-while looks at the
  // screen at least once whatever the clock says.
  const int64_t deadline = av_gettime_relative() + 10000000;
  uint32_t seen = 0;
  do {
    GdiCapturer capturer;
    // CaptureImage works without Init or Start, and a default handle yields the primary monitor's
    // picture. Picture coordinates therefore equal screen coordinates only while that monitor
    // starts at (0, 0).
    const StillImage image = capturer.CaptureImage(MonitorHandle{});
    if (!image.IsNull()) {
      // A point outside the picture is not read; `seen` then keeps its earlier value for the
      // failure message.
      if (x < image.width && y < image.height) seen = PixelAt(image.pixels.data(), image.width, x, y);
      if (seen == rgb) return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(milliseconds(50));
  } while (av_gettime_relative() < deadline);
  return testing::AssertionFailure() << "the screen still shows " << std::hex << seen << " at " << std::dec << x << ","
                                     << y << " after 10 s";
}

// Waits until the system reports the scene's cursor showing at (x, y):
// Wine moves the X pointer and hears back from the server a little later.
testing::AssertionResult WaitForCursorAt(int x, int y, bool showing) {
  const int64_t deadline = av_gettime_relative() + 10000000;
  CURSORINFO info{};
  do {
    // GetCursorInfo fails unless cbSize holds the size of the structure.
    info.cbSize = sizeof(info);
    // Visibility and position must both match. A hidden cursor still has a position, and waiting
    // for it too makes sure that a pointer drawn by mistake would land on the pixels under test.
    if (GetCursorInfo(&info) && ((info.flags & CURSOR_SHOWING) != 0) == showing && info.ptScreenPos.x == x &&
        info.ptScreenPos.y == y) {
      return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(milliseconds(20));
  } while (av_gettime_relative() < deadline);
  return testing::AssertionFailure() << "the cursor is at " << info.ptScreenPos.x << "," << info.ptScreenPos.y
                                     << " (flags " << info.flags << ") after 10 s, not at " << x << "," << y;
}

void ExpectPixels(const Grab& grab, const std::vector<PixelExpectation>& expected) {
  for (const PixelExpectation& pixel : expected) {
    EXPECT_EQ(PixelAt(grab.pixels, grab.width, pixel.x, pixel.y), pixel.rgb)
        << std::hex << "at " << std::dec << pixel.x << "," << pixel.y;
  }
}

// Grey screen with a white, a red, a green and a blue block.
void BuildColourScene(TestScene& scene) {
  // The background goes in first and the blocks lie over it. Blocks are given as x, y, width,
  // height: the red one covers columns 100 to 299 and rows 50 to 199, and the blue one ends
  // exactly at the screen's last pixel, 1700 + 220 = 1920 and 900 + 180 = 1080. The expected
  // pixels of the full-screen and region tests are derived from these numbers.
  scene.AddBackground(kGrey);
  scene.AddBlock(0, 0, 50, 50, kWhite);
  scene.AddBlock(100, 50, 200, 150, kRed);
  scene.AddBlock(700, 500, 200, 150, kGreen);
  scene.AddBlock(1700, 900, 220, 180, kBlue);
}

// Checks one point inside the background and inside each block, because one window being visible
// says nothing about the others. Each point has its own 10 s limit, and the first failure ends the
// check.
testing::AssertionResult ColourSceneIsShown() {
  for (const PixelExpectation& pixel : {PixelExpectation{960, 300, kGrey}, PixelExpectation{25, 25, kWhite},
                                        PixelExpectation{150, 100, kRed}, PixelExpectation{800, 550, kGreen},
                                        PixelExpectation{1800, 1000, kBlue}}) {
    testing::AssertionResult shown = WaitForScreenPixel(pixel.x, pixel.y, pixel.rgb);
    if (!shown) return shown;
  }
  return testing::AssertionSuccess();
}

// ---- what the frames show ----

TEST(GdiCapturerTest, FullScreenOfTheChosenMonitorShowsTheBlocks) {
  TestScene scene;
  BuildColourScene(scene);
  ASSERT_TRUE(ColourSceneIsShown());
  const MonitorInfo monitor = PrimaryMonitor();
  ASSERT_FALSE(monitor.handle.IsNull()) << "no primary monitor";
  CaptureParams params;
  params.mode = FullScreen;
  params.monitor = monitor.handle;
  params.frameRate = 30;
  Grab grab;
  ASSERT_TRUE(GrabFirstFrame(params, &grab));
  EXPECT_EQ(grab.width, RectWidth(monitor.rect));
  EXPECT_EQ(grab.height, RectHeight(monitor.rect));
  // This has to be an ASSERT: ExpectPixels indexes into the buffer, and a short one would be read
  // past its end. The cast comes first so that the product is computed as size_t, not int.
  ASSERT_EQ(grab.pixels.size(), static_cast<size_t>(grab.width) * grab.height * 4);
  // The points sit in pairs on both sides of block edges, so a shift by one pixel shows up: (49,
  // 49) is the last white pixel and (50, 50) is grey, (299, 199) is still red and (300, 199) is
  // not.
  ExpectPixels(grab, {{0, 0, kWhite},
                      {49, 49, kWhite},
                      {50, 50, kGrey},
                      {100, 50, kRed},
                      {299, 199, kRed},
                      {300, 199, kGrey},
                      {700, 500, kGreen},
                      {899, 649, kGreen},
                      {1700, 900, kBlue},
                      {1919, 1079, kBlue},
                      {1000, 300, kGrey}});
}

TEST(GdiCapturerTest, UnknownMonitorOrEmptyRegionFailsInit) {
  CaptureParams params;
  params.mode = FullScreen;
  // An index that no monitor of the test desktop has; Init must refuse it instead of falling back
  // to another monitor.
  params.monitor.index = 7;
  GdiCapturer unknown;
  EXPECT_FALSE(unknown.Init(params));
  GdiCapturer empty;
  // The rectangle is left, top, right, bottom, so this one is 100 - 100 = 0 wide but 100 high. One
  // empty dimension is enough for a refusal.
  EXPECT_FALSE(empty.Init(RegionParams({100, 100, 100, 200})));
}

// The region is in screen coordinates, while the pixels count from the region's own top-left
// corner.
struct RegionCase {
  const char* name;
  ScreenRect region;
  std::vector<PixelExpectation> pixels;
};

// Frame position is screen position minus the region's corner. In OddOffset the red block ends at
// 299 - 101 = 198 and 199 - 53 = 146. Parts beyond the screen are black: PastBottomRight has 1920
// - 1800 = 120 columns and 1080 - 950 = 130 rows of screen, so (119, 129) is the last blue pixel.
// In PastTopLeft the screen's corner lies at frame (50, 50), and OffScreen begins right of column
// 1919 and is black at every point checked.
const RegionCase kRegionCases[] = {
    {"Inside",
     {100, 50, 900, 650},
     {{0, 0, kRed}, {199, 149, kRed}, {200, 150, kGrey}, {400, 300, kGrey}, {600, 450, kGreen}, {799, 599, kGreen}}},
    {"OddOffset", {101, 53, 333, 211}, {{0, 0, kRed}, {198, 146, kRed}, {199, 146, kGrey}, {198, 147, kGrey}}},
    {"PastBottomRight",
     {1800, 950, 2100, 1250},
     {{0, 0, kBlue}, {119, 129, kBlue}, {120, 0, kBlack}, {0, 130, kBlack}, {120, 129, kBlack}, {299, 299, kBlack}}},
    {"PastTopLeft",
     {-50, -50, 150, 150},
     {{0, 0, kBlack}, {49, 49, kBlack}, {50, 49, kBlack}, {49, 50, kBlack}, {50, 50, kWhite}, {99, 99, kWhite},
      {100, 100, kGrey}, {199, 199, kRed}}},
    {"OffScreen", {2000, 0, 2320, 240}, {{0, 0, kBlack}, {160, 120, kBlack}, {319, 239, kBlack}}},
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of the raw bytes of the structure.
void PrintTo(const RegionCase& regionCase, std::ostream* out) { *out << regionCase.name; }

class GdiRegionTest : public testing::TestWithParam<RegionCase> {};

TEST_P(GdiRegionTest, FramesHaveTheRegionSizeAndContent) {
  const RegionCase& regionCase = GetParam();
  TestScene scene;
  BuildColourScene(scene);
  ASSERT_TRUE(ColourSceneIsShown());
  Grab grab;
  ASSERT_TRUE(GrabFirstFrame(RegionParams(regionCase.region), &grab));
  // The frame has the size that was asked for even where the region leaves the screen: it is
  // filled up with black, not cut down.
  EXPECT_EQ(grab.width, RectWidth(regionCase.region));
  EXPECT_EQ(grab.height, RectHeight(regionCase.region));
  ASSERT_EQ(grab.pixels.size(), static_cast<size_t>(grab.width) * grab.height * 4);
  ExpectPixels(grab, regionCase.pixels);
}

// The case name becomes part of the test name, so it must be unique within the table and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Regions, GdiRegionTest, testing::ValuesIn(kRegionCases),
                         [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// ---- the pointer ----

// A 16 x 16 yellow cursor with its hot spot at (5, 7) over a grey screen.
constexpr int kCursorSize = 16;
// The two offsets differ, so swapped axes move the drawn cursor off the expected pixels just as a
// missing offset does.
constexpr int kHotX = 5;
constexpr int kHotY = 7;

// pointerX and pointerY are the hot spot's place on the screen, not the corner of the cursor
// picture; the expected pixels are relative to the region.
struct PointerCase {
  const char* name;
  ScreenRect region;
  int pointerX;
  int pointerY;
  bool recordMouse;
  std::vector<PixelExpectation> pixels;
  bool hidden = false;  // hidden by the application
};

// The cursor picture starts at the pointer minus the hot spot and is 16 pixels wide and high. For
// ClippedTopLeft that is 102 - 5 = 97 and 53 - 7 = 46, reaching to (112, 61); less the region's
// corner (100, 50), columns 0 to 12 and rows 0 to 11 remain. For OutsideTheRegion the picture
// spans (45, 13) to (60, 28) and touches no part of the region.
const PointerCase kPointerCases[] = {
    // Picture from (495, 393) to (510, 408): frame (395, 343) to (410, 358).
    {"HotSpotAtPointer",
     {100, 50, 900, 650},
     500,
     400,
     true,
     {{400, 350, kYellow},
      {395, 343, kYellow},
      {410, 358, kYellow},
      {394, 343, kGrey},
      {411, 343, kGrey},
      {395, 342, kGrey},
      {395, 359, kGrey}}},
    {"NotRecorded", {100, 50, 900, 650}, 500, 400, false, {{400, 350, kGrey}, {395, 343, kGrey}, {410, 358, kGrey}}},
    // Picture from (97, 46): clipped at the frame's top-left corner.
    {"ClippedTopLeft",
     {100, 50, 900, 650},
     102,
     53,
     true,
     {{0, 0, kYellow}, {12, 11, kYellow}, {13, 0, kGrey}, {0, 12, kGrey}}},
    // Picture from (894, 642): clipped at the bottom-right corner.
    {"ClippedBottomRight",
     {100, 50, 900, 650},
     899,
     649,
     true,
     {{799, 599, kYellow}, {794, 592, kYellow}, {793, 592, kGrey}, {794, 591, kGrey}}},
    {"OutsideTheRegion", {100, 50, 900, 650}, 50, 20, true, {{0, 0, kGrey}, {5, 5, kGrey}}},
    {"HiddenByTheApplication",
     {100, 50, 900, 650},
     500,
     400,
     true,
     {{400, 350, kGrey}, {395, 343, kGrey}, {410, 358, kGrey}},
     true},
};

void PrintTo(const PointerCase& pointer, std::ostream* out) { *out << pointer.name; }

class GdiPointerTest : public testing::TestWithParam<PointerCase> {};

TEST_P(GdiPointerTest, PointerIsDrawnAtItsPosition) {
  const PointerCase& pointer = GetParam();
  TestScene scene;
  scene.AddBackground(kGrey);
  // The background must be on the screen before the cursor is placed, since the grey pixels around
  // the cursor are part of what is checked.
  ASSERT_TRUE(WaitForScreenPixel(960, 540, kGrey));
  scene.ShowCursorAt(kYellow, kCursorSize, kHotX, kHotY, pointer.pointerX, pointer.pointerY);
  if (pointer.hidden) scene.HideCursor();
  // Without this wait the frame could be grabbed before the pointer has arrived or has been
  // hidden.
  ASSERT_TRUE(WaitForCursorAt(pointer.pointerX, pointer.pointerY, !pointer.hidden));
  Grab grab;
  ASSERT_TRUE(GrabFirstFrame(RegionParams(pointer.region, 30, pointer.recordMouse), &grab));
  ExpectPixels(grab, pointer.pixels);
}

INSTANTIATE_TEST_SUITE_P(Pointer, GdiPointerTest, testing::ValuesIn(kPointerCases),
                         [](const testing::TestParamInfo<PointerCase>& info) { return info.param.name; });

// ---- frames and their schedule ----

TEST(GdiCapturerTest, FrameFieldsFollowTheContract) {
  GdiCapturer capturer;
  ASSERT_TRUE(capturer.Init(RegionParams({10, 20, 330, 260})));
  EXPECT_EQ(capturer.pixelFormat, AV_PIX_FMT_BGRA);
  EXPECT_EQ(capturer.timeBase.num, 1);
  // The time base is one microsecond, which lets the pts values below be compared directly with
  // CaptureClockNow.
  EXPECT_EQ(capturer.timeBase.den, 1000000);
  EXPECT_EQ(capturer.captureRect.left, 10);
  EXPECT_EQ(capturer.captureRect.bottom, 260);
  FrameLog log;
  log.Attach(capturer);
  // Taken before Start, as `stopped` is taken after Stop, so that the two readings enclose the
  // timestamp of every frame.
  const int64_t started = CaptureClockNow();
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  capturer.Stop();
  const int64_t stopped = CaptureClockNow();
  const std::vector<FrameRecord> records = log.Records();
  for (size_t i = 0; i < records.size(); ++i) {
    const FrameRecord& record = records[i];
    // Each callback receives the same AVFrame, so a consumer must take what it needs before it
    // returns; the next capture reuses the object.
    EXPECT_EQ(record.frame, records[0].frame) << "one reused AVFrame";
    EXPECT_EQ(record.width, 320);
    EXPECT_EQ(record.height, 240);
    // 320 pixels of 4 bytes make 1280 bytes a row, with no padding at the end.
    EXPECT_EQ(record.linesize, 320 * 4);
    EXPECT_EQ(record.format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(record.pictType, AV_PICTURE_TYPE_I);
    EXPECT_EQ(record.pktDts, record.pts);
    EXPECT_GE(record.pts, started);
    EXPECT_LE(record.pts, stopped);
    if (i > 0) {
      EXPECT_GT(record.pts, records[i - 1].pts);
    }
  }
  // Compared only after Stop, when neither the counter nor the log can still change.
  EXPECT_EQ(capturer.framesDelivered.load(), records.size());
}

// The capture thread wakes for each slot ahead of the normal threads of
// other programs.
TEST(GdiCapturerTest, CaptureThreadRunsAtRaisedPriority) {
  GdiCapturer capturer;
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 64, 64})));
  // GetThreadPriority returns this value only on failure, so it can stand for "no frame yet" until
  // the callback has stored a real priority.
  std::atomic<int> priority{THREAD_PRIORITY_ERROR_RETURN};
  // The callback runs on the capture thread, and GetCurrentThread means the calling thread, so
  // this reads the capture thread's priority. The same call at the end of the test reads that of
  // the test's own thread.
  capturer.SetCallbacks([&](AVFrame*, const FrameDamage*) { priority = GetThreadPriority(GetCurrentThread()); }, nullptr);
  ASSERT_TRUE(capturer.Start());
  const int64_t deadline = av_gettime_relative() + 5000000;
  while (priority == THREAD_PRIORITY_ERROR_RETURN && av_gettime_relative() < deadline) Sleep(10);
  capturer.Stop();
  ASSERT_NE(priority.load(), THREAD_PRIORITY_ERROR_RETURN) << "no frame within 5 s";
  EXPECT_EQ(priority.load(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL) << "the owner keeps its own";
}

struct PacingCase {
  const char* name;
  double frameRate;
  // 1000000 / frameRate, cut to a whole number: 30 frames a second give 33333.
  int64_t expectedInterval;  // microseconds
  milliseconds runFor;
  // Time spent in the callback for each frame. Zero or not also decides which of the checks on the
  // schedule apply.
  milliseconds callbackDelay;
};

const PacingCase kPacingCases[] = {
    {"Steady25", 25, 40000, milliseconds(3000), milliseconds(0)},
    {"Steady30", 30, 33333, milliseconds(2000), milliseconds(0)},
    // Every frame takes 100 ms in the callback: each capture starts late,
    // at once, and the slots that passed meanwhile are skipped.
    {"LateFramesSkipSlots", 25, 40000, milliseconds(2000), milliseconds(100)},
};

void PrintTo(const PacingCase& pacing, std::ostream* out) { *out << pacing.name; }

class GdiPacingTest : public testing::TestWithParam<PacingCase> {};

TEST_P(GdiPacingTest, FramesFollowTheSchedule) {
  const PacingCase& pacing = GetParam();
  GdiCapturer capturer;
  // A region small enough to copy well within a slot on a busy machine
  // under Wine (a whole 1920 x 1080 screen takes Wine 100-130 ms there).
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 640, 360}, pacing.frameRate)));
  FrameLog log;
  log.SetCallbackDelay(pacing.callbackDelay);
  log.Attach(capturer);
  const int64_t started = CaptureClockNow();
  ASSERT_TRUE(capturer.Start());
  std::this_thread::sleep_for(pacing.runFor);
  capturer.Stop();
  const int64_t stopped = CaptureClockNow();

  const std::vector<FrameRecord> records = log.Records();
  // At least two frames are needed: with fewer there is no gap, and the median, front and back
  // below would read an empty vector.
  ASSERT_GE(records.size(), 2u);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_GT(records[i].pts, records[i - 1].pts) << "pts must rise";
    gaps.push_back(records[i].pts - records[i - 1].pts);
  }
  // The first slot begins at once; each slot of the run was either used
  // or counted as skipped, except those that passed while the last frame
  // was in hand.
  const int64_t slots = (stopped - started) / pacing.expectedInterval + 1;
  // Both counters are read after Stop, so they belong to the same finished run.
  const uint64_t delivered = capturer.framesDelivered.load();
  const uint64_t skipped = capturer.framesSkipped.load();
  std::sort(gaps.begin(), gaps.end());
  // After the sort this is the middle gap, the upper one of the two for an even count. A few
  // delayed frames hardly move it, as they would an average.
  const int64_t median = gaps[gaps.size() / 2];
  std::printf("%s: %lld slots in %.3f s, %llu delivered, %llu skipped, median gap %lld us, gaps %lld..%lld us\n",
              pacing.name, static_cast<long long>(slots), (stopped - started) / 1e6,
              static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(skipped),
              static_cast<long long>(median), static_cast<long long>(gaps.front()),
              static_cast<long long>(gaps.back()));
  std::fflush(stdout);
  EXPECT_EQ(delivered, records.size());
  // The slots that passed during the last frame are not in either counter. The longest gap seen
  // serves as the estimate of how many that can be.
  const int64_t lastFrameSlots = gaps.back() / pacing.expectedInterval;
  // Example: a run of exactly 3 s at 40000 us has 75 + 1 = 76 slots. With a longest gap of one
  // interval, delivered and skipped together must lie between 76 - 2 - 1 = 73 and 77.
  EXPECT_GE(static_cast<int64_t>(delivered + skipped), slots - 2 - lastFrameSlots);
  EXPECT_LE(static_cast<int64_t>(delivered + skipped), slots + 1);
  // Timestamps lie on the schedule: each one a whole number of intervals
  // after the first, give or take the wake-up delay.
  for (const FrameRecord& record : records) {
    const int64_t offset = (record.pts - records[0].pts) % pacing.expectedInterval;
    // The distance to the nearest slot, early or late: 79000 us after the first frame leaves 39000
    // of a 40000 interval, which is 1000 short of the next slot, not 39000 past the last.
    const int64_t error = std::min(offset, pacing.expectedInterval - offset);
    if (pacing.callbackDelay.count() == 0) {
      EXPECT_LT(error, pacing.expectedInterval / 2) << "frame at " << record.pts - records[0].pts << " us";
    }
  }
  if (pacing.callbackDelay.count() == 0) {
    // A busy machine may cost a few slots; a schedule that drifts loses
    // one in every few.
    EXPECT_LE(static_cast<int64_t>(skipped), slots / 4) << "an idle capture keeps nearly every slot";
    // Within 15 percent: 34000 to 46000 us at 25 frames a second.
    EXPECT_NEAR(static_cast<double>(median), static_cast<double>(pacing.expectedInterval),
                pacing.expectedInterval * 0.15);
  } else {
    // 100 ms per frame spans 2.5 slots: the next capture starts as soon as
    // the callback returns, and 1 or 2 slots are skipped each time.
    EXPECT_GE(skipped, delivered);
    // The 100 ms in the callback are a floor for the gap; the 30 ms above it leave room for the
    // copy and the wake-up.
    EXPECT_GE(median, 100000);
    EXPECT_LE(median, 130000);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, GdiPacingTest, testing::ValuesIn(kPacingCases),
                         [](const testing::TestParamInfo<PacingCase>& info) { return info.param.name; });

// ---- life cycle ----

TEST(GdiCapturerTest, StartNeedsInitAndASecondStartKeepsOneThread) {
  GdiCapturer capturer;
  EXPECT_FALSE(capturer.Start()) << "Start before Init is refused";
  EXPECT_FALSE(capturer.running.load());
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 320, 240})));
  // Init is refused while the capturer is initialised, and this refusal leaves it able to start.
  // Other parameters need a Deinit first.
  EXPECT_FALSE(capturer.Init(RegionParams({0, 0, 320, 240}))) << "a second Init is refused";
  FrameLog log;
  log.Attach(capturer);
  // Set up before the first Start, so that the start message of either call would be caught.
  LogCapture lines;
  ASSERT_TRUE(capturer.Start());
  // The second Start reports success but does nothing more than log; the single start message
  // shows that no second run began.
  EXPECT_TRUE(capturer.Start());
  EXPECT_TRUE(lines.Contains(google::GLOG_INFO, "record desktop gdi is already running"));
  EXPECT_EQ(lines.Count("Gdi capturer starts"), 1u);
  ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
  EXPECT_TRUE(capturer.Stop());
  // Stop returns only after the capture thread has been joined, so no callback can follow it.
  EXPECT_FALSE(capturer.captureThread.joinable());
  const size_t frames = log.FrameCount();
  // 200 ms is about six slots at 30 frames a second, enough for a thread that was still running to
  // show itself.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(log.FrameCount(), frames) << "no frame after Stop";
  // Started again after a stop, and again after Deinit and a new Init.
  ASSERT_TRUE(capturer.Start());
  // The log keeps counting across the restart, so one more than the earlier count means a frame of
  // the new run.
  ASSERT_TRUE(log.WaitForFrames(frames + 1, milliseconds(5000)));
  // Called while the capture is running: Deinit needs no Stop before it, and afterwards Start is
  // refused until the next Init.
  capturer.Deinit();
  EXPECT_FALSE(capturer.initialized.load());
  EXPECT_FALSE(capturer.Start());
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 160, 120})));
  ASSERT_TRUE(capturer.Start());
  // The log was not attached again, so the callbacks must outlast both Stop and Deinit.
  ASSERT_TRUE(log.WaitForFrames(log.FrameCount() + 1, milliseconds(5000)));
  capturer.Stop();
  // 160 instead of 320 shows that the frames come from the new Init's region.
  EXPECT_EQ(log.Records().back().width, 160);
}

TEST(GdiCapturerTest, DeletingARunningCapturerJoinsItsThread) {
  // Declared before the capturer so that it is destroyed after it: the capture thread writes into
  // this log until the capturer is gone.
  FrameLog log;
  auto capturer = std::make_unique<GdiCapturer>();
  ASSERT_TRUE(capturer->Init(RegionParams({0, 0, 640, 480}, 60)));
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
  // No Stop comes first, so the destructor alone has to end and join the thread. The 100 ms that
  // follow would hold about six more frames at 60 a second.
  capturer.reset();
  const size_t frames = log.FrameCount();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(log.FrameCount(), frames);
}

TEST(GdiCapturerTest, InitLogsAndCaptureFrameIsNotOffered) {
  LogCapture lines;
  GdiCapturer capturer;
  // Probe is answered before Init.
  EXPECT_TRUE(capturer.Probe(MonitorHandle{}));
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 64, 64})));
  EXPECT_TRUE(lines.Contains(google::GLOG_INFO, "Gdicapturer inits"));
  EXPECT_TRUE(lines.Contains(google::GLOG_INFO, "Gdicapturer inits end"));
  // Large enough for a whole 64 x 64 frame and filled with a marker, as width and height are set
  // to -1: the refused CaptureFrame must leave its outputs as they were.
  std::vector<uint8_t> buffer(64 * 64 * 4, 0xab);
  int width = -1;
  int height = -1;
  EXPECT_FALSE(capturer.CaptureFrame(buffer.data(), &width, &height));
  EXPECT_EQ(width, -1);
  EXPECT_EQ(buffer[0], 0xab);
}

// ---- monitor pictures ----

TEST(GdiCapturerTest, CaptureImageShowsTheMonitorOpaque) {
  TestScene scene;
  BuildColourScene(scene);
  ASSERT_TRUE(ColourSceneIsShown());
  // The default handle must give the same picture as the primary monitor's own handle, so both
  // passes share one set of expectations.
  for (const MonitorHandle handle : {PrimaryMonitor().handle, MonitorHandle{}}) {
    GdiCapturer capturer;
    const StillImage image = capturer.CaptureImage(handle);
    ASSERT_FALSE(image.IsNull()) << "monitor " << handle.index;
    const int width = image.width;
    const int height = image.height;
    EXPECT_EQ(width, RectWidth(PrimaryMonitor().rect));
    EXPECT_EQ(height, RectHeight(PrimaryMonitor().rect));
    ASSERT_EQ(image.pixels.size(), static_cast<size_t>(width) * height * 4);
    EXPECT_EQ(PixelAt(image.pixels.data(), width, 10, 10), kWhite);
    EXPECT_EQ(PixelAt(image.pixels.data(), width, 150, 100), kRed);
    EXPECT_EQ(PixelAt(image.pixels.data(), width, 1919, 1079), kBlue);
    size_t transparent = 0;
    // Byte 3 of each pixel is its alpha. The misses are counted and checked once, so a wrong
    // picture gives one failure instead of one for each of some two million pixels.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) transparent += image.pixels[i * 4 + 3] != 0xff;
    EXPECT_EQ(transparent, 0u) << "the picture is shown as ARGB32";
  }
  GdiCapturer capturer;
  MonitorHandle unknown;
  unknown.index = 9;
  // An unknown monitor gives a null image, unlike the default handle, which stands for the primary
  // monitor.
  EXPECT_TRUE(capturer.CaptureImage(unknown).IsNull());
}

}  // namespace
