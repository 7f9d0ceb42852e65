// Both X11 screen capturers against the test desktop: what the frames show,
// how they are paced and how the capture thread starts and ends.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "capture/x11/ximagecapturer.h"
#include "capture/x11/xshmcapturer.h"
#include "x11testsupport.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

namespace {

using std::chrono::milliseconds;

enum class Kind { Shm, XImage };

std::string KindName(Kind kind) { return kind == Kind::Shm ? "Shm" : "XImage"; }

std::unique_ptr<WindowCapturerInterface> MakeCapturer(Kind kind) {
  if (kind == Kind::Shm) return std::make_unique<XShmCapturer>();
  return std::make_unique<XImageCapturer>();
}

CaptureParams RegionParams(ScreenRect region, double frameRate = 30, bool recordMouse = false) {
  CaptureParams params;
  params.mode = Region;
  params.region = region;
  params.frameRate = frameRate;
  params.recordMouse = recordMouse;
  return params;
}

CaptureParams FullScreenParams(bool recordMouse = false) {
  CaptureParams params;
  params.mode = FullScreen;
  params.frameRate = 30;
  params.recordMouse = recordMouse;
  return params;
}

struct Grab {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  FrameRecord record;
};

// Starts a capturer with these parameters and keeps its first frame.
testing::AssertionResult GrabFirstFrame(Kind kind, const CaptureParams& params, Grab* grab) {
  auto capturer = MakeCapturer(kind);
  if (!capturer->Init(params)) return testing::AssertionFailure() << "Init failed";
  FrameLog log;
  log.Attach(*capturer);
  if (!capturer->Start()) return testing::AssertionFailure() << "Start failed";
  const bool got = log.WaitForFrames(1, milliseconds(5000));
  capturer->Stop();
  if (!got) return testing::AssertionFailure() << "no frame";
  grab->pixels = log.LastPixels(&grab->width, &grab->height);
  grab->record = log.Records().back();
  return testing::AssertionSuccess();
}

struct PixelExpectation {
  int x;
  int y;
  uint32_t rgb;
};

void ExpectPixels(const Grab& grab, const std::vector<PixelExpectation>& expected) {
  for (const PixelExpectation& pixel : expected) {
    EXPECT_EQ(PixelAt(grab.pixels, grab.width, pixel.x, pixel.y), pixel.rgb)
        << "at " << pixel.x << "," << pixel.y;
  }
}

// Grey screen with a white, a red, a green and a blue block.
void BuildColourScene(TestScene& scene) {
  scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.AddBlock(0, 0, 50, 50, kWhite);
  scene.AddBlock(100, 50, 200, 150, kRed);
  scene.AddBlock(700, 500, 200, 150, kGreen);
  scene.AddBlock(1700, 900, 220, 180, kBlue);
  scene.Sync();
}

class X11CapturerTest : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { ASSERT_TRUE(scene_.IsOpen()) << "no X display"; }
  TestScene scene_;
};

TEST_P(X11CapturerTest, FullScreenFrameShowsTheWholeScreen) {
  BuildColourScene(scene_);
  Grab grab;
  ASSERT_TRUE(GrabFirstFrame(GetParam(), FullScreenParams(), &grab));
  ASSERT_EQ(grab.width, 1920);
  ASSERT_EQ(grab.height, 1080);
  ExpectPixels(grab, {{10, 10, kWhite},
                      {150, 100, kRed},
                      {299, 199, kRed},
                      {300, 200, kGrey},
                      {800, 600, kGreen},
                      {1000, 300, kGrey},
                      {1800, 1000, kBlue},
                      {1919, 1079, kBlue}});
}

TEST_P(X11CapturerTest, FrameFieldsFollowTheContract) {
  auto capturer = MakeCapturer(GetParam());
  EXPECT_EQ(capturer->pixelFormat, AV_PIX_FMT_NONE);
  ASSERT_TRUE(capturer->Init(RegionParams({100, 50, 900, 650})));
  EXPECT_TRUE(capturer->initialized);
  EXPECT_EQ(capturer->pixelFormat, AV_PIX_FMT_BGRA);
  EXPECT_EQ(capturer->timeBase.num, 1);
  EXPECT_EQ(capturer->timeBase.den, 1000000);
  EXPECT_EQ(capturer->captureRect.left, 100);
  EXPECT_EQ(capturer->captureRect.top, 50);
  EXPECT_EQ(capturer->captureRect.right, 900);
  EXPECT_EQ(capturer->captureRect.bottom, 650);
  FrameLog log;
  log.Attach(*capturer);
  const int64_t before = av_gettime_relative();
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(1, milliseconds(5000)));
  capturer->Stop();
  const FrameRecord record = log.Records().front();
  EXPECT_EQ(record.width, 800);
  EXPECT_EQ(record.height, 600);
  EXPECT_EQ(record.format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(record.linesize, 800 * 4);
  EXPECT_EQ(record.pictType, GetParam() == Kind::Shm ? AV_PICTURE_TYPE_NONE : AV_PICTURE_TYPE_I);
  EXPECT_EQ(record.pktDts, record.pts);
  EXPECT_GE(record.pts, before);
  EXPECT_LE(record.pts, av_gettime_relative());
  EXPECT_EQ(capturer->framesDelivered.load(), log.FrameCount());
}

TEST_P(X11CapturerTest, TwoFramesShareOneAVFrameWithRisingPts) {
  auto capturer = MakeCapturer(GetParam());
  ASSERT_TRUE(capturer->Init(RegionParams({0, 0, 320, 240}, 60)));
  FrameLog log;
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
  capturer->Stop();
  const std::vector<FrameRecord> records = log.Records();
  EXPECT_EQ(records[0].frame, records[1].frame);
  EXPECT_LT(records[0].pts, records[1].pts);
}

TEST_P(X11CapturerTest, DeletingARunningCapturerJoinsItsThread) {
  FrameLog log;
  {
    auto capturer = MakeCapturer(GetParam());
    ASSERT_TRUE(capturer->Init(RegionParams({0, 0, 320, 240}, 60)));
    log.Attach(*capturer);
    ASSERT_TRUE(capturer->Start());
    ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
  }
  const size_t afterDelete = log.FrameCount();
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(log.FrameCount(), afterDelete) << "frames arrived after the capturer was deleted";
}

TEST_P(X11CapturerTest, StartNeedsInitAndASecondStartKeepsOneThread) {
  auto capturer = MakeCapturer(GetParam());
  EXPECT_FALSE(capturer->Start());
  EXPECT_FALSE(capturer->running);
  ASSERT_TRUE(capturer->Init(RegionParams({0, 0, 320, 240}, 30)));
  EXPECT_FALSE(capturer->Init(RegionParams({0, 0, 320, 240}, 30))) << "a second Init must be refused";
  FrameLog log;
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  EXPECT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
  EXPECT_TRUE(capturer->Stop());
  EXPECT_FALSE(capturer->running);
  // One thread at 30 fps: consecutive frames about 33 ms apart, not two
  // interleaved schedules.
  const std::vector<FrameRecord> records = log.Records();
  for (size_t i = 1; i < records.size(); ++i) EXPECT_GT(records[i].pts - records[i - 1].pts, 20000);
}

TEST_P(X11CapturerTest, InitFailsForAnUnknownMonitorOrAnEmptyRegion) {
  CaptureParams params = FullScreenParams();
  params.monitor.index = 7;
  auto capturer = MakeCapturer(GetParam());
  EXPECT_FALSE(capturer->Init(params));
  EXPECT_FALSE(capturer->initialized);
  EXPECT_FALSE(capturer->Init(RegionParams({300, 300, 300, 500})));
  EXPECT_FALSE(capturer->initialized);
  EXPECT_FALSE(capturer->Start());
}

TEST_P(X11CapturerTest, CaptureImageShowsTheMonitorOpaque) {
  BuildColourScene(scene_);
  auto capturer = MakeCapturer(GetParam());
  const StillImage image = capturer->CaptureImage(MonitorHandle{});
  ASSERT_EQ(image.width, 1920);
  ASSERT_EQ(image.height, 1080);
  ASSERT_EQ(image.pixels.size(), 1920u * 1080 * 4);
  EXPECT_EQ(PixelAt(image.pixels.data(), image.width, 150, 100), kRed);
  EXPECT_EQ(PixelAt(image.pixels.data(), image.width, 1800, 1000), kBlue);
  EXPECT_EQ(PixelAt(image.pixels.data(), image.width, 1000, 300), kGrey);
  EXPECT_EQ(image.pixels[(300 * 1920 + 1000) * 4 + 3], 0xff) << "preview pixels must be opaque";

  const StillImage none = capturer->CaptureImage(MonitorHandle{9});
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.width, 0);
}

TEST_P(X11CapturerTest, CaptureFrameOnlyFromSharedMemory) {
  BuildColourScene(scene_);
  auto capturer = MakeCapturer(GetParam());
  std::vector<uint8_t> buffer(800 * 600 * 4);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(capturer->Init(RegionParams({100, 50, 900, 650})));
  if (GetParam() == Kind::XImage) {
    EXPECT_FALSE(capturer->CaptureFrame(buffer.data(), &width, &height));
    EXPECT_EQ(width, 0);
    return;
  }
  ASSERT_TRUE(capturer->CaptureFrame(buffer.data(), &width, &height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(PixelAt(buffer, width, 0, 0), kRed);
  EXPECT_EQ(PixelAt(buffer, width, 600, 450), kGreen);
}

INSTANTIATE_TEST_SUITE_P(Kinds, X11CapturerTest, testing::Values(Kind::Shm, Kind::XImage),
                         [](const testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

// ---- regions ----

struct RegionCase {
  const char* name;
  ScreenRect region;
  std::vector<PixelExpectation> pixels;
};

const RegionCase kRegionCases[] = {
    {"Inside",
     {100, 50, 900, 650},
     {{0, 0, kRed}, {199, 149, kRed}, {200, 150, kGrey}, {400, 300, kGrey}, {600, 450, kGreen}, {799, 599, kGreen}}},
    {"PastBottomRight",
     {1800, 950, 2100, 1250},
     {{0, 0, kBlue}, {119, 129, kBlue}, {120, 0, kBlack}, {0, 130, kBlack}, {120, 129, kBlack}, {299, 299, kBlack}}},
    {"PastTopLeft",
     {-50, -50, 150, 150},
     {{0, 0, kBlack}, {49, 49, kBlack}, {50, 49, kBlack}, {49, 50, kBlack}, {50, 50, kWhite}, {99, 99, kWhite},
      {100, 100, kGrey}, {199, 199, kRed}}},
    {"OffScreen", {2000, 0, 2320, 240}, {{0, 0, kBlack}, {160, 120, kBlack}, {319, 239, kBlack}}},
};

void PrintTo(const RegionCase& regionCase, std::ostream* out) { *out << regionCase.name; }

class X11RegionTest : public testing::TestWithParam<std::tuple<Kind, RegionCase>> {};

TEST_P(X11RegionTest, FramesHaveTheRegionSizeAndContent) {
  const Kind kind = std::get<0>(GetParam());
  const RegionCase& regionCase = std::get<1>(GetParam());
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  BuildColourScene(scene);
  Grab grab;
  ASSERT_TRUE(GrabFirstFrame(kind, RegionParams(regionCase.region), &grab));
  EXPECT_EQ(grab.width, RectWidth(regionCase.region));
  EXPECT_EQ(grab.height, RectHeight(regionCase.region));
  ASSERT_EQ(grab.pixels.size(), static_cast<size_t>(grab.width) * grab.height * 4);
  ExpectPixels(grab, regionCase.pixels);
}

INSTANTIATE_TEST_SUITE_P(Regions, X11RegionTest,
                         testing::Combine(testing::Values(Kind::Shm, Kind::XImage), testing::ValuesIn(kRegionCases)),
                         [](const testing::TestParamInfo<std::tuple<Kind, RegionCase>>& info) {
                           return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---- the pointer ----

// A 16 x 16 yellow pointer with its hot spot at (5, 7) over a grey screen.
constexpr int kCursorSize = 16;
constexpr int kHotX = 5;
constexpr int kHotY = 7;

struct PointerCase {
  const char* name;
  bool fullScreen;
  ScreenRect region;
  int pointerX;
  int pointerY;
  bool recordMouse;
  std::vector<PixelExpectation> pixels;
};

const PointerCase kPointerCases[] = {
    // Picture from (495, 393) to (510, 408): frame (395, 343) to (410, 358).
    {"HotSpotAtPointer",
     false,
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
    {"NotRecorded", false, {100, 50, 900, 650}, 500, 400, false, {{400, 350, kGrey}, {395, 343, kGrey}}},
    // Picture from (97, 46): clipped at the frame's top-left corner.
    {"ClippedTopLeft",
     false,
     {100, 50, 900, 650},
     102,
     53,
     true,
     {{0, 0, kYellow}, {12, 11, kYellow}, {13, 0, kGrey}, {0, 12, kGrey}}},
    // Picture from (894, 642): clipped at the bottom-right corner.
    {"ClippedBottomRight",
     false,
     {100, 50, 900, 650},
     899,
     649,
     true,
     {{799, 599, kYellow}, {794, 592, kYellow}, {793, 592, kGrey}, {794, 591, kGrey}}},
    {"OutsideTheRegion", false, {100, 50, 900, 650}, 50, 20, true, {{0, 0, kGrey}, {5, 5, kGrey}}},
    {"ScreenCorner", true, {}, 1919, 1079, true, {{1914, 1072, kYellow}, {1919, 1079, kYellow}, {1913, 1072, kGrey}}},
};

void PrintTo(const PointerCase& pointer, std::ostream* out) { *out << pointer.name; }

class X11PointerTest : public testing::TestWithParam<std::tuple<Kind, PointerCase>> {};

TEST_P(X11PointerTest, PointerIsDrawnAtItsPosition) {
  const Kind kind = std::get<0>(GetParam());
  const PointerCase& pointer = std::get<1>(GetParam());
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  const Window background = scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.SetBlockCursor(background, kYellow, kCursorSize, kHotX, kHotY);
  scene.WarpPointer(pointer.pointerX, pointer.pointerY);
  scene.Sync();
  const CaptureParams params =
      pointer.fullScreen ? FullScreenParams(pointer.recordMouse) : RegionParams(pointer.region, 30, pointer.recordMouse);
  Grab grab;
  ASSERT_TRUE(GrabFirstFrame(kind, params, &grab));
  ExpectPixels(grab, pointer.pixels);
}

INSTANTIATE_TEST_SUITE_P(Pointer, X11PointerTest,
                         testing::Combine(testing::Values(Kind::Shm, Kind::XImage), testing::ValuesIn(kPointerCases)),
                         [](const testing::TestParamInfo<std::tuple<Kind, PointerCase>>& info) {
                           return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// A pointer drawn over the part of a region beyond the screen's edge must
// not stay there once it has moved: that part is black in every frame.
class X11PointerTrailTest : public testing::TestWithParam<Kind> {};

TEST_P(X11PointerTrailTest, NoTrailBeyondTheScreenEdge) {
  const Kind kind = GetParam();
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  const Window background = scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.SetBlockCursor(background, kYellow, kCursorSize, kHotX, kHotY);
  scene.WarpPointer(1915, 1075);  // picture from (1910, 1068) to (1925, 1083)
  scene.Sync();
  auto capturer = MakeCapturer(kind);
  ASSERT_TRUE(capturer->Init(RegionParams({1800, 950, 2100, 1250}, 60, true)));
  FrameLog log;
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(1, milliseconds(5000)));
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  // Frame (120, 0) on and row 130 down lie beyond the screen.
  EXPECT_EQ(PixelAt(pixels, width, 124, 125), kYellow) << "the picture reaches past the right edge";
  EXPECT_EQ(PixelAt(pixels, width, 124, 132), kYellow) << "the picture reaches past the bottom edge";
  scene.WarpPointer(1850, 1000);  // picture from (1845, 993): frame (45, 43)
  scene.Sync();
  const size_t seen = log.FrameCount();
  ASSERT_TRUE(log.WaitForFrames(seen + 3, milliseconds(5000)));
  capturer->Stop();
  pixels = log.LastPixels(&width, &height);
  EXPECT_EQ(PixelAt(pixels, width, 50, 50), kYellow);
  EXPECT_EQ(PixelAt(pixels, width, 124, 125), kBlack);
  EXPECT_EQ(PixelAt(pixels, width, 124, 132), kBlack);
  EXPECT_EQ(PixelAt(pixels, width, 115, 125), kGrey);
}

INSTANTIATE_TEST_SUITE_P(Kinds, X11PointerTrailTest, testing::Values(Kind::Shm, Kind::XImage),
                         [](const testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
