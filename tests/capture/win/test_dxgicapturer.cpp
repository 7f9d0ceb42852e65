// The desktop duplication capturer. Wine has no desktop duplication
// (DuplicateOutput answers E_NOTIMPL), so under Wine these tests show how
// set-up fails and that the factory falls back to GDI, and check the
// pointer drawing on made-up shapes; the tests of real frames skip there
// and run on Windows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "capture/captureclock.h"
#include "capture/capturerfactory.h"
#include "capture/monitors.h"
#include "capture/win/dxgicapturer.h"
#include "capture/win/dxgipointer.h"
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

const char kNoDuplication[] = "Wine lacks desktop duplication (IDXGIOutput1::DuplicateOutput answers E_NOTIMPL)";

void PrintLog(const LogCapture& log) {
  for (const LogCapture::Entry& entry : log.Entries()) {
    std::printf("  logged %s: %s\n", entry.severity == google::GLOG_ERROR ? "ERROR" : "INFO", entry.message.c_str());
  }
}

bool DuplicationWorks() {
  DXGICapturer probe;
  return probe.Probe(MonitorHandle{});
}

// ---- set-up without duplication ----

TEST(DxgiSetupTest, ProbeReportsTheFailedStepAndReleasesEverything) {
  LogCapture log;
  DXGICapturer capturer;
  const bool opened = capturer.Probe(MonitorHandle{});
  PrintLog(log);
  EXPECT_FALSE(capturer.initialized.load()) << "Probe releases what it opened";
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "dxgicapturer deinits"));
  if (opened) {
    EXPECT_TRUE(log.Contains(google::GLOG_INFO, "init dxgi successfully"));
    return;
  }
  // Under Wine the device and the output exist; duplicating the output
  // fails with E_NOTIMPL, logged as a signed decimal number.
  EXPECT_FALSE(log.Contains(google::GLOG_ERROR, "D3D11CreateDevice failed"));
  EXPECT_FALSE(log.Contains(google::GLOG_ERROR, "Get dxgioutput failed"));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "DuplicateOutput failed,hr" + std::to_string(int32_t(E_NOTIMPL))));
  EXPECT_FALSE(log.Contains("init dxgi successfully"));
}

TEST(DxgiSetupTest, FailedInitLeavesACapturerThatCannotStart) {
  if (DuplicationWorks()) GTEST_SKIP() << "this system has desktop duplication";
  LogCapture log;
  DXGICapturer capturer;
  CaptureParams params;
  params.mode = Region;
  params.region = {0, 0, 320, 240};
  params.frameRate = 25;
  EXPECT_FALSE(capturer.Init(params));
  EXPECT_FALSE(capturer.initialized.load());
  EXPECT_EQ(capturer.pixelFormat, -1);
  EXPECT_FALSE(capturer.Start());
  EXPECT_FALSE(capturer.running.load());
  int width = 0;
  int height = 0;
  EXPECT_FALSE(capturer.CaptureFrame(nullptr, &width, &height));
  // An unknown monitor fails before any duplication is tried.
  log.Clear();
  CaptureParams unknown;
  unknown.monitor.index = 5;
  EXPECT_FALSE(capturer.Init(unknown));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "get monitor info failed:5"));
  EXPECT_FALSE(log.Contains("DuplicateOutput failed"));
}

TEST(DxgiSetupTest, CaptureImageWithoutDuplicationFails) {
  if (DuplicationWorks()) GTEST_SKIP() << "this system has desktop duplication";
  LogCapture log;
  DXGICapturer capturer;
  EXPECT_TRUE(capturer.CaptureImage(MonitorHandle{}).IsNull());
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Init failed"));
}

TEST(CapturerFactoryTest, FallsBackToGdiWhenDuplicationCannotBeSetUp) {
  LogCapture log;
  std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer());
  ASSERT_NE(capturer, nullptr);
  PrintLog(log);
  if (DuplicationWorks()) {
    auto* duplication = dynamic_cast<DXGICapturer*>(capturer.get());
    ASSERT_NE(duplication, nullptr);
    EXPECT_FALSE(duplication->initialized.load()) << "the probe's duplication is released again";
    return;
  }
  EXPECT_NE(dynamic_cast<GdiCapturer*>(capturer.get()), nullptr) << "GDI is the fallback";
  // The version test passed (Wine reports Windows 10), so duplication was
  // tried and its failure logged.
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "DuplicateOutput failed,hr"));
  // The fallback works: it records.
  CaptureParams params;
  params.mode = Region;
  params.region = {0, 0, 320, 240};
  params.frameRate = 25;
  ASSERT_TRUE(capturer->Init(params));
  FrameLog frames;
  frames.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  EXPECT_TRUE(frames.WaitForFrames(3, milliseconds(5000)));
  capturer->Stop();
}

// ---- pointer drawing on made-up shapes ----

constexpr uint32_t kBackground = 0xff404040;  // opaque grey, BGRA word

// A 16 x 12 frame showing virtual-desktop pixels (100, 200) to (116, 212).
const ScreenRect kFrameRect{100, 200, 116, 212};

std::vector<uint32_t> GreyFrame() { return std::vector<uint32_t>(16 * 12, kBackground); }

uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return frame[y * 16 + x]; }

void Draw(const PointerState& pointer, std::vector<uint32_t>* frame) {
  DrawPointer(pointer, kFrameRect, reinterpret_cast<uint8_t*>(frame->data()));
}

// A colour shape of width x height pixels of one BGRA word.
PointerState ColourPointer(int x, int y, int width, int height, uint32_t pixel,
                           UINT type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR) {
  PointerState pointer;
  pointer.visible = true;
  pointer.position = POINT{x, y};
  pointer.shapeInfo.Type = type;
  pointer.shapeInfo.Width = width;
  pointer.shapeInfo.Height = height;
  pointer.shapeInfo.Pitch = width * 4;
  pointer.shapeBufferSize = width * height * 4;
  pointer.shapeBuffer.reset(new uint8_t[pointer.shapeBufferSize]);
  auto* words = reinterpret_cast<uint32_t*>(pointer.shapeBuffer.get());
  for (int i = 0; i < width * height; ++i) words[i] = pixel;
  return pointer;
}

struct ClipCase {
  const char* name;
  int x;  // virtual-desktop position of the shape's top-left corner
  int y;
  int firstColumn;  // frame columns and rows the 4 x 4 shape covers
  int lastColumn;
  int firstRow;
  int lastRow;
};

const ClipCase kClipCases[] = {
    {"Inside", 105, 204, 5, 8, 4, 7},
    // The hot spot is not subtracted: the position is the picture's corner.
    {"AtFrameOrigin", 100, 200, 0, 3, 0, 3},
    {"PastLeftAndTop", 98, 199, 0, 1, 0, 2},
    {"PastRightAndBottom", 114, 210, 14, 15, 10, 11},
    {"OnTheRightEdge", 116, 204, 0, -1, 0, -1},
    {"OnTheBottomEdge", 104, 212, 0, -1, 0, -1},
    {"FarOutside", 10, 10, 0, -1, 0, -1},
};

void PrintTo(const ClipCase& clip, std::ostream* out) { *out << clip.name; }

class PointerClipTest : public testing::TestWithParam<ClipCase> {};

TEST_P(PointerClipTest, ShapeIsClippedAtEveryEdge) {
  const ClipCase& clip = GetParam();
  std::vector<uint32_t> frame = GreyFrame();
  Draw(ColourPointer(clip.x, clip.y, 4, 4, 0xffffff00), &frame);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool covered = x >= clip.firstColumn && x <= clip.lastColumn && y >= clip.firstRow && y <= clip.lastRow;
      EXPECT_EQ(At(frame, x, y), covered ? 0xffffff00 : kBackground) << "at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, PointerClipTest, testing::ValuesIn(kClipCases),
                         [](const testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

TEST(PointerDrawTest, ColourShapesBlendByTheirAlpha) {
  std::vector<uint32_t> frame = GreyFrame();
  PointerState pointer = ColourPointer(100, 200, 3, 1, 0);
  auto* words = reinterpret_cast<uint32_t*>(pointer.shapeBuffer.get());
  words[0] = 0xffff0000;  // opaque red
  words[1] = 0x80ffffff;  // half-transparent white
  words[2] = 0x00ffffff;  // transparent
  Draw(pointer, &frame);
  EXPECT_EQ(At(frame, 0, 0), 0xffff0000u);
  EXPECT_EQ(At(frame, 1, 0), 0xffa0a0a0u) << "0x40 and 0xff half and half";
  EXPECT_EQ(At(frame, 2, 0), kBackground);
}

TEST(PointerDrawTest, MaskedColourShapesReplaceOrInvert) {
  std::vector<uint32_t> frame = GreyFrame();
  PointerState pointer = ColourPointer(100, 200, 2, 1, 0, DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR);
  auto* words = reinterpret_cast<uint32_t*>(pointer.shapeBuffer.get());
  words[0] = 0x000000ff;  // mask 0: blue replaces the pixel
  words[1] = 0xffffffff;  // mask 0xFF: the pixel is inverted
  Draw(pointer, &frame);
  EXPECT_EQ(At(frame, 0, 0), 0xff0000ffu);
  EXPECT_EQ(At(frame, 1, 0), 0xffbfbfbfu);
}

// A monochrome shape 8 pixels wide and `rows` rows high: AND mask rows,
// then XOR mask rows, one byte each.
PointerState MonochromePointer(int x, int y, const std::vector<uint8_t>& andRows, const std::vector<uint8_t>& xorRows) {
  PointerState pointer;
  pointer.visible = true;
  pointer.position = POINT{x, y};
  pointer.shapeInfo.Type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  pointer.shapeInfo.Width = 8;
  pointer.shapeInfo.Height = static_cast<UINT>(andRows.size() * 2);
  pointer.shapeInfo.Pitch = 1;
  pointer.shapeBufferSize = pointer.shapeInfo.Height;
  pointer.shapeBuffer.reset(new uint8_t[pointer.shapeBufferSize]);
  for (size_t i = 0; i < andRows.size(); ++i) {
    pointer.shapeBuffer[i] = andRows[i];
    pointer.shapeBuffer[andRows.size() + i] = xorRows[i];
  }
  return pointer;
}

TEST(PointerDrawTest, MonochromeShapesApplyTheirMasks) {
  std::vector<uint32_t> frame = GreyFrame();
  // Columns 0-1: AND 0, XOR 0 -> black; 2-3: AND 0, XOR 1 -> white;
  // 4-5: AND 1, XOR 0 -> unchanged; 6-7: AND 1, XOR 1 -> inverted.
  Draw(MonochromePointer(100, 200, {0x0f, 0x0f}, {0x33, 0x33}), &frame);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(At(frame, 0, row), 0xff000000u);
    EXPECT_EQ(At(frame, 1, row), 0xff000000u);
    EXPECT_EQ(At(frame, 2, row), 0xffffffffu);
    EXPECT_EQ(At(frame, 3, row), 0xffffffffu);
    EXPECT_EQ(At(frame, 4, row), kBackground);
    EXPECT_EQ(At(frame, 5, row), kBackground);
    EXPECT_EQ(At(frame, 6, row), 0xffbfbfbfu);
    EXPECT_EQ(At(frame, 7, row), 0xffbfbfbfu);
  }
  EXPECT_EQ(At(frame, 0, 2), kBackground) << "only Height / 2 rows are drawn";
}

TEST(PointerDrawTest, MonochromeShapeBelowTheFrameUsesTheXorHalf) {
  std::vector<uint32_t> frame = GreyFrame();
  // Four rows: AND all 0 (the picture replaces), XOR rows 0xff, 0x00,
  // 0xff, 0x00: white, black, white, black. Only the first two rows are on
  // the frame (rows 10 and 11).
  Draw(MonochromePointer(100, 210, {0x00, 0x00, 0x00, 0x00}, {0xff, 0x00, 0xff, 0x00}), &frame);
  EXPECT_EQ(At(frame, 3, 10), 0xffffffffu);
  EXPECT_EQ(At(frame, 3, 11), 0xff000000u);
  EXPECT_EQ(At(frame, 3, 9), kBackground);
}

TEST(PointerDrawTest, HiddenOrShapelessPointerDrawsNothing) {
  std::vector<uint32_t> frame = GreyFrame();
  PointerState hidden = ColourPointer(100, 200, 4, 4, 0xffffff00);
  hidden.visible = false;
  Draw(hidden, &frame);
  PointerState shapeless;
  shapeless.visible = true;
  shapeless.position = POINT{100, 200};
  Draw(shapeless, &frame);
  // A shape that claims more rows than its buffer holds is not read.
  PointerState truncated = ColourPointer(100, 200, 4, 4, 0xffffff00);
  truncated.shapeInfo.Height = 40;
  Draw(truncated, &frame);
  EXPECT_EQ(frame, GreyFrame());
}

// ---- real frames: need a working DuplicateOutput ----

class DuplicationTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!DuplicationWorks()) GTEST_SKIP() << kNoDuplication;
  }
};

CaptureParams RegionParams(ScreenRect region, double frameRate = 30, bool recordMouse = false) {
  CaptureParams params;
  params.mode = Region;
  params.region = region;
  params.frameRate = frameRate;
  params.recordMouse = recordMouse;
  return params;
}

MonitorInfo PrimaryMonitor() {
  for (const MonitorInfo& monitor : EnumMonitors()) {
    if (monitor.primary) return monitor;
  }
  return MonitorInfo{};
}

TEST_F(DuplicationTest, FullScreenAndRegionFramesShowTheBlocks) {
  TestScene scene;
  const MonitorInfo monitor = PrimaryMonitor();
  const int left = monitor.rect.left;
  const int top = monitor.rect.top;
  scene.AddBlock(left, top, RectWidth(monitor.rect), RectHeight(monitor.rect) / 2, kGrey);
  scene.AddBlock(left, top + RectHeight(monitor.rect) / 2, RectWidth(monitor.rect),
                 RectHeight(monitor.rect) - RectHeight(monitor.rect) / 2, kGrey);
  scene.AddBlock(left + 100, top + 50, 200, 150, kRed);
  std::this_thread::sleep_for(milliseconds(500));
  CaptureParams params;
  params.mode = FullScreen;
  params.monitor = monitor.handle;
  params.frameRate = 30;
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(params));
    EXPECT_EQ(capturer.pixelFormat, AV_PIX_FMT_BGRA);
    FrameLog log;
    log.Attach(capturer);
    ASSERT_TRUE(capturer.Start());
    ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
    capturer.Stop();
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
    EXPECT_EQ(width, RectWidth(monitor.rect));
    EXPECT_EQ(height, RectHeight(monitor.rect));
    EXPECT_EQ(PixelAt(pixels, width, 150, 100), kRed);
    EXPECT_EQ(PixelAt(pixels, width, 500, 400), kGrey);
    EXPECT_EQ(log.Records().back().pictType, AV_PICTURE_TYPE_NONE);
  }
  {
    // A region reaching past the monitor's bottom-right corner: black
    // beyond it, the frame keeps the region's size.
    const ScreenRect region{monitor.rect.right - 100, monitor.rect.bottom - 50, monitor.rect.right + 60,
                            monitor.rect.bottom + 30};
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(RegionParams(region)));
    FrameLog log;
    log.Attach(capturer);
    ASSERT_TRUE(capturer.Start());
    ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
    capturer.Stop();
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 80);
    EXPECT_EQ(PixelAt(pixels, width, 10, 10), kGrey);
    EXPECT_EQ(PixelAt(pixels, width, 120, 10), kBlack);
    EXPECT_EQ(PixelAt(pixels, width, 10, 60), kBlack);
  }
}

TEST_F(DuplicationTest, FramesFollowTheScheduleOnAStillDesktop) {
  DXGICapturer capturer;
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 640, 480}, 25)));
  FrameLog log;
  log.Attach(capturer);
  const int64_t started = CaptureClockNow();
  ASSERT_TRUE(capturer.Start());
  std::this_thread::sleep_for(milliseconds(3000));
  capturer.Stop();
  const int64_t stopped = CaptureClockNow();
  const int64_t slots = (stopped - started) / 40000 + 1;
  const uint64_t delivered = capturer.framesDelivered.load();
  const uint64_t skipped = capturer.framesSkipped.load();
  std::printf("%lld slots, %llu delivered, %llu skipped\n", static_cast<long long>(slots),
              static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(skipped));
  EXPECT_GE(static_cast<int64_t>(delivered + skipped), slots - 2);
  EXPECT_LE(static_cast<int64_t>(delivered + skipped), slots + 1);
  EXPECT_LE(static_cast<int64_t>(skipped), slots / 10);
  const std::vector<FrameRecord> records = log.Records();
  for (size_t i = 1; i < records.size(); ++i) EXPECT_GT(records[i].pts, records[i - 1].pts);
}

TEST_F(DuplicationTest, SecondStartIsLoggedAndKeepsOneThread) {
  DXGICapturer capturer;
  EXPECT_FALSE(capturer.Start());
  ASSERT_TRUE(capturer.Init(RegionParams({0, 0, 320, 240})));
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  EXPECT_TRUE(capturer.Start());
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "record desktop duplication is already running"));
  capturer.Stop();
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "EXITS RECORDING"));
}

TEST_F(DuplicationTest, CaptureFrameAndCaptureImage) {
  const MonitorInfo monitor = PrimaryMonitor();
  DXGICapturer capturer;
  ASSERT_TRUE(capturer.Init(RegionParams({10, 10, 330, 250})));
  std::vector<uint8_t> buffer(320 * 240 * 4);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(capturer.CaptureFrame(buffer.data(), &width, &height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  const StillImage image = capturer.CaptureImage(monitor.handle);
  ASSERT_FALSE(image.IsNull());
  EXPECT_EQ(image.width, RectWidth(monitor.rect));
  EXPECT_EQ(image.height, RectHeight(monitor.rect));
  EXPECT_EQ(image.pixels[3], 0xff);
  EXPECT_FALSE(capturer.initialized.load()) << "the picture's duplication is closed again";
  // So another capturer can duplicate the same output at once.
  DXGICapturer recording;
  EXPECT_TRUE(recording.Init(RegionParams({0, 0, 320, 240})));
}

}  // namespace
