// Recording one window through Windows.Graphics.Capture, against doubles of
// its runtime objects and of Direct3D 11 (wgcdoubles.h; Wine has no
// Windows.Graphics.Capture): frames arriving, the window resized, closed,
// the capture refused or failing, and the choice between it and PrintWindow.
// The recorded window is a real window of the test desktop (wintestsupport.h),
// which PrintWindow draws with a red top-left quadrant where the doubles'
// frames have their own colour.

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capture/win/graphicscapturecapturer.h"
#include "capture/win/windowpicture.h"
#include "support/framelog.h"
#include "wgcdoubles.h"
#include "wintestsupport.h"

namespace {

using std::chrono::milliseconds;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

CaptureParams WindowParams(HWND window, bool recordMouse = false) {
  CaptureParams params;
  params.mode = WindowCapture;
  params.window = ToWindowHandle(window);
  params.frameRate = 30;
  params.recordMouse = recordMouse;
  return params;
}

struct PixelExpectation {
  int x;
  int y;
  uint32_t rgb;
};

testing::AssertionResult ShowsPixels(const std::vector<uint8_t>& pixels, int width,
                                     const std::vector<PixelExpectation>& expected) {
  for (const PixelExpectation& pixel : expected) {
    const uint32_t seen = PixelAt(pixels, width, pixel.x, pixel.y);
    if (seen != pixel.rgb) {
      return testing::AssertionFailure() << "at " << pixel.x << "," << pixel.y << ": " << std::hex << seen
                                         << " instead of " << pixel.rgb;
    }
  }
  return testing::AssertionSuccess();
}

// The four quadrants of a kWidth x kHeight frame, the top-left one `topLeft`.
std::vector<PixelExpectation> Quadrants(uint32_t topLeft) {
  return {{0, 0, topLeft}, {159, 119, topLeft}, {160, 0, kGreen},    {319, 119, kGreen},
          {0, 120, kBlue}, {159, 239, kBlue},   {160, 120, kYellow}, {319, 239, kYellow}};
}

class GraphicsCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    window_ = scene_.AddPatternWindow(200, 150, kWidth, kHeight, L"Quillon graphics capture");
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    capturer_.reset();
    const wgcdouble::Journal journal = wgcdouble::Read();
    EXPECT_TRUE(journal.faults.empty()) << journal.faults.front();
    EXPECT_EQ(journal.liveObjects, 0) << "runtime or Direct3D objects not released";
    EXPECT_EQ(journal.framesOutstanding, 0) << "frames not closed";
  }

  // A capturer of the window on the doubles scripted so, started.
  testing::AssertionResult StartCapture(const wgcdouble::Script& script, bool recordMouse = false) {
    wgcdouble::Install(script);
    capturer_ = std::make_unique<GraphicsCaptureCapturer>(wgcdouble::Api());
    if (!capturer_->Init(WindowParams(window_, recordMouse))) return testing::AssertionFailure() << "Init failed";
    log_.Attach(*capturer_);
    if (!capturer_->Start()) return testing::AssertionFailure() << "Start failed";
    return testing::AssertionSuccess();
  }

  // The pixels of a frame made after this call.
  testing::AssertionResult NextFrame(std::vector<uint8_t>* pixels, int* width = nullptr) {
    const size_t seen = log_.FrameCount();
    if (!log_.WaitForFrames(seen + 2, milliseconds(5000))) {
      return testing::AssertionFailure() << "no new frame within 5 s (" << seen << " so far)";
    }
    int frameWidth = 0;
    int frameHeight = 0;
    *pixels = log_.LastPixels(&frameWidth, &frameHeight);
    if (frameWidth != kWidth || frameHeight != kHeight) {
      return testing::AssertionFailure() << "a frame of " << frameWidth << "x" << frameHeight;
    }
    if (width != nullptr) *width = frameWidth;
    return testing::AssertionSuccess();
  }

  // Arrives a frame and waits until the recording shows it at (x, y).
  testing::AssertionResult ArriveAndShow(const wgcdouble::FrameContent& content, int x, int y, uint32_t rgb) {
    if (!wgcdouble::Arrive(content)) return testing::AssertionFailure() << "the pool took no frame";
    const int64_t deadline = GetTickCount64() + 5000;
    std::vector<uint8_t> pixels;
    uint32_t seen = 0;
    do {
      testing::AssertionResult next = NextFrame(&pixels);
      if (!next) return next;
      seen = PixelAt(pixels, kWidth, x, y);
      if (seen == rgb) return testing::AssertionSuccess();
    } while (static_cast<int64_t>(GetTickCount64()) < deadline);
    return testing::AssertionFailure() << "the frames show " << std::hex << seen << " at " << std::dec << x << "," << y;
  }

  TestScene scene_;
  HWND window_ = nullptr;
  std::unique_ptr<GraphicsCaptureCapturer> capturer_;
  FrameLog log_;
};

TEST_F(GraphicsCaptureTest, FramesArriveAndAreRecordedAtTheirPace) {
  ASSERT_TRUE(StartCapture(wgcdouble::Script{}));
  EXPECT_TRUE(capturer_->UsesGraphicsCapture());
  wgcdouble::Journal journal = wgcdouble::Read();
  EXPECT_TRUE(wgcdouble::Called(journal, "CreateFreeThreaded 320x240 2"));
  EXPECT_TRUE(wgcdouble::Called(journal, "CreateCaptureSession"));
  EXPECT_TRUE(wgcdouble::Called(journal, "IsCursorCaptureEnabled 0"));
  EXPECT_TRUE(wgcdouble::Called(journal, "StartCapture"));

  ASSERT_TRUE(ArriveAndShow({kWidth, kHeight, kWhite}, 10, 10, kWhite));
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(NextFrame(&pixels));
  EXPECT_TRUE(ShowsPixels(pixels, kWidth, Quadrants(kWhite)));
  // No new frame: the last picture goes out again, on schedule.
  const size_t before = log_.FrameCount();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_GE(log_.FrameCount(), before + 4) << "frames stopped while the window did not change";
  ASSERT_TRUE(NextFrame(&pixels));
  EXPECT_TRUE(ShowsPixels(pixels, kWidth, Quadrants(kWhite)));

  // Two frames between slots: the newer is recorded, both go back.
  ASSERT_TRUE(wgcdouble::Arrive({kWidth, kHeight, kGrey}));
  ASSERT_TRUE(ArriveAndShow({kWidth, kHeight, kBlack}, 10, 10, kBlack));
  ASSERT_TRUE(NextFrame(&pixels));
  EXPECT_TRUE(ShowsPixels(pixels, kWidth, Quadrants(kBlack)));
  EXPECT_TRUE(log_.Errors().empty());
  capturer_->Stop();
  capturer_->Deinit();
  journal = wgcdouble::Read();
  EXPECT_TRUE(wgcdouble::Called(journal, "Close session"));
  EXPECT_TRUE(wgcdouble::Called(journal, "Close pool"));
}

TEST_F(GraphicsCaptureTest, PointerCaptureFollowsTheSetting) {
  ASSERT_TRUE(StartCapture(wgcdouble::Script{}, true));
  EXPECT_TRUE(wgcdouble::Called(wgcdouble::Read(), "IsCursorCaptureEnabled 1"));
  capturer_.reset();
  wgcdouble::Script older;  // Windows 10 1903: no IGraphicsCaptureSession2
  older.session2 = false;
  ASSERT_TRUE(StartCapture(older, false));
  EXPECT_TRUE(capturer_->UsesGraphicsCapture());
  for (const std::string& call : wgcdouble::Read().calls)
    EXPECT_EQ(call.find("IsCursorCaptureEnabled"), std::string::npos);
}

// The window grows to twice its width, then shrinks to half its width:
// the recording keeps 320 x 240, the content fitted whole between bars,
// and the pool is made again at each new size.
TEST_F(GraphicsCaptureTest, SizeChangedKeepsTheRecordingSizeAndRemakesThePool) {
  ASSERT_TRUE(StartCapture(wgcdouble::Script{}));
  ASSERT_TRUE(ArriveAndShow({kWidth, kHeight, kWhite}, 10, 10, kWhite));

  // The first frame at the new size still comes in a buffer of the old one.
  ASSERT_TRUE(wgcdouble::Arrive({2 * kWidth, kHeight, kWhite}));
  const int64_t deadline = GetTickCount64() + 5000;
  while (!wgcdouble::Called(wgcdouble::Read(), "Recreate 640x240 2") &&
         static_cast<int64_t>(GetTickCount64()) < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(wgcdouble::Called(wgcdouble::Read(), "Recreate 640x240 2"));
  // Meanwhile the last whole picture goes out again, not a cut one.
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(NextFrame(&pixels));
  EXPECT_TRUE(ShowsPixels(pixels, kWidth, Quadrants(kWhite)));
  // 640 x 240 fitted: 320 x 120 between bars 60 rows high.
  ASSERT_TRUE(ArriveAndShow({2 * kWidth, kHeight, kGrey}, 10, 70, kGrey));
  ASSERT_TRUE(NextFrame(&pixels));
  EXPECT_TRUE(ShowsPixels(pixels, kWidth,
                          {{160, 0, kBlack},
                           {160, 58, kBlack},
                           {5, 65, kGrey},
                           {155, 115, kGrey},
                           {165, 65, kGreen},
                           {315, 115, kGreen},
                           {5, 125, kBlue},
                           {155, 175, kBlue},
                           {165, 125, kYellow},
                           {315, 175, kYellow},
                           {160, 181, kBlack},
                           {160, 239, kBlack}}));

  // 160 x 240 in the 640 x 240 buffer: only its content part, between
  // bars 80 columns wide; the rest of the buffer (magenta) never shows.
  ASSERT_TRUE(ArriveAndShow({kWidth / 2, kHeight, kWhite}, 85, 10, kWhite));
  ASSERT_TRUE(NextFrame(&pixels));
  EXPECT_TRUE(ShowsPixels(pixels, kWidth,
                          {{0, 120, kBlack},
                           {78, 120, kBlack},
                           {85, 5, kWhite},
                           {155, 115, kWhite},
                           {165, 5, kGreen},
                           {235, 115, kGreen},
                           {85, 125, kBlue},
                           {235, 235, kYellow},
                           {242, 120, kBlack},
                           {319, 120, kBlack}}));
  for (int x = 0; x < kWidth; x += 7) {
    for (int y = 0; y < kHeight; y += 7) ASSERT_NE(PixelAt(pixels, kWidth, x, y), wgcdouble::kMagenta) << x << "," << y;
  }
  EXPECT_TRUE(wgcdouble::Called(wgcdouble::Read(), "Recreate 160x240 2"));
  EXPECT_TRUE(log_.Errors().empty());
}

TEST_F(GraphicsCaptureTest, ClosedWindowEndsTheCaptureWithAnError) {
  ASSERT_TRUE(StartCapture(wgcdouble::Script{}));
  ASSERT_TRUE(ArriveAndShow({kWidth, kHeight, kWhite}, 10, 10, kWhite));
  scene_.CloseWindow(window_);
  ASSERT_TRUE(log_.WaitForErrors(1, milliseconds(5000))) << "closing the window reported nothing";
  EXPECT_EQ(log_.Errors().front(), CaptureWindowClosed);
  capturer_->Stop();
  EXPECT_EQ(log_.Errors().size(), 1u);
}

// The device was lost while recording: PrintWindow goes on, no error.
TEST_F(GraphicsCaptureTest, FailingPoolHandsOverToPrintWindow) {
  ASSERT_TRUE(StartCapture(wgcdouble::Script{}));
  ASSERT_TRUE(ArriveAndShow({kWidth, kHeight, kWhite}, 10, 10, kWhite));
  wgcdouble::FailPool(DXGI_ERROR_DEVICE_REMOVED);
  std::vector<uint8_t> pixels;
  const int64_t deadline = GetTickCount64() + 5000;
  do {
    ASSERT_TRUE(NextFrame(&pixels));
  } while (PixelAt(pixels, kWidth, 10, 10) != kRed && static_cast<int64_t>(GetTickCount64()) < deadline);
  EXPECT_TRUE(ShowsPixels(pixels, kWidth, Quadrants(kRed))) << "PrintWindow's picture of the window";
  EXPECT_FALSE(capturer_->UsesGraphicsCapture());
  EXPECT_TRUE(log_.Errors().empty());
  EXPECT_TRUE(wgcdouble::Called(wgcdouble::Read(), "Close session"));
}

struct FallbackCase {
  const char* name;
  std::function<void(wgcdouble::Script&)> script;
  bool chosen;  // CreateWindowCapturerWith picks Windows.Graphics.Capture
};

const FallbackCase kFallbackCases[] = {
    {"CreateForWindowFails", [](wgcdouble::Script& s) { s.createForWindow = E_INVALIDARG; }, true},
    {"NoDirect3DDevice", [](wgcdouble::Script& s) { s.createDevice = DXGI_ERROR_UNSUPPORTED; }, true},
    {"ItemHasNoSize", [](wgcdouble::Script& s) { s.itemWidth = 0; }, true},
    {"NotSupported", [](wgcdouble::Script& s) { s.supported = false; }, false},
    {"NoCaptureClasses", [](wgcdouble::Script& s) { s.captureClasses = false; }, false},
};

void PrintTo(const FallbackCase& fallback, std::ostream* out) { *out << fallback.name; }

class GraphicsCaptureFallbackTest : public GraphicsCaptureTest, public testing::WithParamInterface<FallbackCase> {};

// Where Windows.Graphics.Capture is missing or refuses the window,
// PrintWindow records it: the frames show the window as it draws itself.
TEST_P(GraphicsCaptureFallbackTest, PrintWindowRecordsTheWindow) {
  const FallbackCase& fallback = GetParam();
  wgcdouble::Script script;
  fallback.script(script);
  wgcdouble::Install(script);
  std::unique_ptr<WindowCapturerInterface> chosen = CreateWindowCapturerWith(wgcdouble::Api());
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(dynamic_cast<GraphicsCaptureCapturer*>(chosen.get()) != nullptr, fallback.chosen);
  ASSERT_TRUE(chosen->Init(WindowParams(window_)));
  if (auto* graphicsCapture = dynamic_cast<GraphicsCaptureCapturer*>(chosen.get())) {
    EXPECT_FALSE(graphicsCapture->UsesGraphicsCapture());
  }
  FrameLog fallbackLog;
  fallbackLog.Attach(*chosen);
  ASSERT_TRUE(chosen->Start());
  ASSERT_TRUE(fallbackLog.WaitForFrames(2, milliseconds(5000)));
  chosen->Stop();
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = fallbackLog.LastPixels(&width, &height);
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  EXPECT_TRUE(ShowsPixels(pixels, width, Quadrants(kRed)));
  EXPECT_TRUE(fallbackLog.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Fallback, GraphicsCaptureFallbackTest, testing::ValuesIn(kFallbackCases),
                         [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

TEST(GraphicsCaptureChoiceTest, AWorkingSystemGetsIt) {
  wgcdouble::Install(wgcdouble::Script{});
  std::unique_ptr<WindowCapturerInterface> chosen = CreateWindowCapturerWith(wgcdouble::Api());
  EXPECT_NE(dynamic_cast<GraphicsCaptureCapturer*>(chosen.get()), nullptr);
  EXPECT_EQ(dynamic_cast<GraphicsCaptureCapturer*>(CreateWindowCapturerWith(GraphicsCaptureApi{}).get()), nullptr)
      << "a system without the entry points";
  chosen.reset();
  EXPECT_EQ(wgcdouble::Read().liveObjects, 0);
}

}  // namespace
