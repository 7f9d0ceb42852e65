// Recording one window with PrintWindow under Wine, and the window list:
// a window painting four coloured quadrants, partly covered by a top-most
// block, is recorded whole; moved, resized and closed while recording.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "capture/capturerfactory.h"
#include "capture/win/gdicapturer.h"
#include "capture/win/printwindowcapturer.h"
#include "capture/windowlist.h"
#include "support/framelog.h"
#include "wintestsupport.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

namespace {

using std::chrono::milliseconds;

// The recorded window: 400 x 300 at (300, 200); a white top-most block
// covers its middle, (400, 250) to (600, 450) on the screen, (100, 50) to
// (300, 250) in the window.
constexpr int kWindowX = 300;
constexpr int kWindowY = 200;
constexpr int kWindowWidth = 400;
constexpr int kWindowHeight = 300;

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

// Samples of the pattern of a width x height window: each quadrant near
// its corners and its middle, and the parts under the cover.
std::vector<PixelExpectation> PatternSamples(int width, int height) {
  std::vector<PixelExpectation> samples;
  for (int x : {0, width / 4, width / 2 - 1, width / 2, width * 3 / 4, width - 1}) {
    for (int y : {0, height / 4, height / 2 - 1, height / 2, height * 3 / 4, height - 1}) {
      samples.push_back({x, y, PatternColourAt(x, y, width, height)});
    }
  }
  return samples;
}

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

// The pixels of a frame taken after this call.
testing::AssertionResult NextFrame(FrameLog& log, std::vector<uint8_t>* pixels, int* width, int* height) {
  const size_t seen = log.FrameCount();
  if (!log.WaitForFrames(seen + 2, milliseconds(5000))) {
    return testing::AssertionFailure() << "no new frame within 5 s (" << seen << " so far)";
  }
  *pixels = log.LastPixels(width, height);
  return testing::AssertionSuccess();
}

// Waits until the screen shows `rgb` at (x, y).
testing::AssertionResult WaitForScreenPixel(int x, int y, uint32_t rgb) {
  const int64_t deadline = av_gettime_relative() + 10000000;
  uint32_t seen = 0;
  do {
    GdiCapturer screen;
    const StillImage image = screen.CaptureImage(MonitorHandle{});
    if (!image.IsNull() && x < image.width && y < image.height) {
      seen = PixelAt(image.pixels.data(), image.width, x, y);
      if (seen == rgb) return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(milliseconds(50));
  } while (av_gettime_relative() < deadline);
  return testing::AssertionFailure() << "the screen shows " << std::hex << seen << " at " << std::dec << x << "," << y;
}

testing::AssertionResult WaitForCursorAt(int x, int y) {
  const int64_t deadline = av_gettime_relative() + 10000000;
  CURSORINFO info{};
  do {
    info.cbSize = sizeof(info);
    if (GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) != 0 && info.ptScreenPos.x == x &&
        info.ptScreenPos.y == y) {
      return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(milliseconds(20));
  } while (av_gettime_relative() < deadline);
  return testing::AssertionFailure() << "the cursor is at " << info.ptScreenPos.x << "," << info.ptScreenPos.y;
}

class CoveredWindow : public testing::Test {
 protected:
  void SetUp() override {
    window_ = scene_.AddPatternWindow(kWindowX, kWindowY, kWindowWidth, kWindowHeight, L"Quillon 图案 recorded");
    ASSERT_NE(window_, nullptr);
    scene_.AddBlock(400, 250, 200, 200, kWhite);
    // The cover is really there on the screen.
    ASSERT_TRUE(WaitForScreenPixel(500, 350, kWhite));
    ASSERT_TRUE(WaitForScreenPixel(kWindowX + 10, kWindowY + 10, kRed));
  }

  TestScene scene_;
  HWND window_ = nullptr;
};

// ---- the window list ----

TEST_F(CoveredWindow, ListHasTitledWindowsTopmostFirstAndFindsByTitle) {
  EXPECT_TRUE(WindowCaptureAvailable());
  HWND upper = scene_.AddPatternWindow(1000, 600, 320, 240, L"Quillon 图案 upper");
  scene_.RaiseWindow(upper);
  const std::vector<TopLevelWindow> windows = ListTopLevelWindows();
  int recordedAt = -1;
  int upperAt = -1;
  for (size_t i = 0; i < windows.size(); ++i) {
    EXPECT_NE(windows[i].title, "block") << "a tool window is listed";
    EXPECT_FALSE(windows[i].title.empty());
    if (windows[i].handle == ToWindowHandle(window_)) recordedAt = static_cast<int>(i);
    if (windows[i].handle == ToWindowHandle(upper)) upperAt = static_cast<int>(i);
  }
  ASSERT_GE(recordedAt, 0) << "the recorded window is not listed";
  ASSERT_GE(upperAt, 0) << "the upper window is not listed";
  EXPECT_LT(upperAt, recordedAt) << "not topmost first";
  const TopLevelWindow& recorded = windows[static_cast<size_t>(recordedAt)];
  EXPECT_EQ(recorded.title, "Quillon \xe5\x9b\xbe\xe6\xa1\x88 recorded");
  EXPECT_EQ(recorded.rect.left, kWindowX);
  EXPECT_EQ(recorded.rect.top, kWindowY);
  EXPECT_EQ(RectWidth(recorded.rect), kWindowWidth);
  EXPECT_EQ(RectHeight(recorded.rect), kWindowHeight);

  EXPECT_EQ(FindWindowByTitle("\xe5\x9b\xbe\xe6\xa1\x88 upper"), ToWindowHandle(upper));
  EXPECT_EQ(FindWindowByTitle("Quillon \xe5\x9b\xbe\xe6\xa1\x88"), ToWindowHandle(upper)) << "not the topmost match";
  EXPECT_TRUE(FindWindowByTitle("no window has this title").IsNull());

  // A minimised window is not offered; recorded anyway, it keeps its
  // restored size.
  scene_.MinimiseWindow(upper);
  ASSERT_TRUE(IsIconic(upper));
  EXPECT_EQ(FindWindowByTitle("\xe5\x9b\xbe\xe6\xa1\x88 upper"), WindowHandle{});
  PrintWindowCapturer minimised;
  ASSERT_TRUE(minimised.Init(WindowParams(upper)));
  EXPECT_EQ(RectWidth(minimised.captureRect), 320);
  EXPECT_EQ(RectHeight(minimised.captureRect), 240);
}

TEST_F(CoveredWindow, StillImageShowsTheWindowWhole) {
  const StillImage image = CaptureWindowImage(ToWindowHandle(window_));
  ASSERT_FALSE(image.IsNull());
  ASSERT_EQ(image.width, kWindowWidth);
  ASSERT_EQ(image.height, kWindowHeight);
  EXPECT_TRUE(ShowsPixels(image.pixels, image.width, PatternSamples(kWindowWidth, kWindowHeight)));
  EXPECT_EQ(image.pixels[3], 0xff) << "not opaque";
  EXPECT_TRUE(CaptureWindowImage(WindowHandle{}).IsNull());
}

// ---- recording ----

TEST_F(CoveredWindow, InitNeedsAWindowThatIsThere) {
  PrintWindowCapturer none;
  EXPECT_FALSE(none.Init(WindowParams(nullptr)));
  CaptureParams fullScreen = WindowParams(window_);
  fullScreen.mode = FullScreen;
  PrintWindowCapturer wrongMode;
  EXPECT_FALSE(wrongMode.Init(fullScreen));
  HWND gone = scene_.AddPatternWindow(50, 50, 100, 100, L"Quillon closed");
  scene_.CloseWindow(gone);
  PrintWindowCapturer closed;
  EXPECT_FALSE(closed.Init(WindowParams(gone)));
  std::unique_ptr<WindowCapturerInterface> made = CreateWindowCapturer();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->Init(WindowParams(window_)));
  EXPECT_EQ(made->pixelFormat, AV_PIX_FMT_BGRA);
  EXPECT_EQ(made->captureRect.left, kWindowX);
  EXPECT_EQ(made->captureRect.bottom, kWindowY + kWindowHeight);
}

// Covered, moved (partly off the screen), resized and closed while one
// recording runs.
TEST_F(CoveredWindow, FramesShowTheWindowWholeWhereverItGoesUntilItCloses) {
  PrintWindowCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window_)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;

  ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
  ASSERT_EQ(width, kWindowWidth);
  ASSERT_EQ(height, kWindowHeight);
  EXPECT_TRUE(ShowsPixels(pixels, width, PatternSamples(kWindowWidth, kWindowHeight))) << "covered";

  scene_.PlaceWindow(window_, 1700, 900, kWindowWidth, kWindowHeight);
  ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
  ASSERT_EQ(width, kWindowWidth);
  EXPECT_TRUE(ShowsPixels(pixels, width, PatternSamples(kWindowWidth, kWindowHeight))) << "moved off the screen";

  // Twice as wide: scaled to 400 x 150 between bars 75 rows high.
  scene_.PlaceWindow(window_, 200, 200, 2 * kWindowWidth, kWindowHeight);
  ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
  ASSERT_EQ(width, kWindowWidth);
  ASSERT_EQ(height, kWindowHeight);
  EXPECT_TRUE(ShowsPixels(pixels, width,
                          {{200, 0, kBlack},
                           {200, 73, kBlack},
                           {5, 80, kRed},
                           {195, 145, kRed},
                           {205, 80, kGreen},
                           {395, 145, kGreen},
                           {5, 155, kBlue},
                           {195, 220, kBlue},
                           {205, 155, kYellow},
                           {395, 220, kYellow},
                           {200, 226, kBlack},
                           {200, 299, kBlack}}))
      << "resized";
  EXPECT_TRUE(log.Errors().empty());

  scene_.CloseWindow(window_);
  ASSERT_TRUE(log.WaitForErrors(1, milliseconds(5000))) << "closing the window reported nothing";
  EXPECT_EQ(log.Errors().front(), CaptureWindowClosed);
  const size_t frames = log.FrameCount();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(log.FrameCount(), frames) << "frames after the window closed";
  capturer.Stop();
  EXPECT_EQ(log.Errors().size(), 1u);
}

// An odd-sized window loses its last column and row, not a pixel's worth
// of scaling: the frames are even, the quadrants sharp up to their edges.
TEST_F(CoveredWindow, OddWindowLosesItsLastColumnAndRow) {
  HWND odd = scene_.AddPatternWindow(900, 100, 401, 301, L"Quillon odd");
  PrintWindowCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(odd)));
  EXPECT_EQ(RectWidth(capturer.captureRect), 400);
  EXPECT_EQ(RectHeight(capturer.captureRect), 300);
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
  capturer.Stop();
  ASSERT_EQ(width, 400);
  ASSERT_EQ(height, 300);
  // The 401 x 301 pattern splits at (200, 150).
  EXPECT_TRUE(ShowsPixels(pixels, width, {{0, 0, kRed}, {199, 149, kRed}, {200, 0, kGreen}, {399, 149, kGreen},
                                          {0, 150, kBlue}, {199, 299, kBlue}, {200, 150, kYellow},
                                          {399, 299, kYellow}}));
}

// A window that paints only for WM_PAINT (as, under Wine, every window of
// another process looks to PrintWindow) is copied from the screen: what
// shows of it, the window over it included.
TEST_F(CoveredWindow, WindowThatDrawsNothingForPrintWindowIsCopiedFromTheScreen) {
  scene_.AddBlock(1000, 100, 200, 100, kBlue);
  scene_.AddBlock(1100, 100, 100, 100, kWhite);
  ASSERT_TRUE(WaitForScreenPixel(1050, 150, kBlue));
  ASSERT_TRUE(WaitForScreenPixel(1150, 150, kWhite));
  HWND block = WindowFromPoint(POINT{1050, 150});
  ASSERT_NE(block, nullptr);
  PrintWindowCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(block)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
  capturer.Stop();
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 100);
  EXPECT_TRUE(ShowsPixels(pixels, width, {{0, 0, kBlue}, {99, 99, kBlue}, {100, 0, kWhite}, {199, 99, kWhite}}));
  const StillImage image = CaptureWindowImage(ToWindowHandle(block));
  ASSERT_EQ(image.width, 200);
  EXPECT_TRUE(ShowsPixels(image.pixels, image.width, {{50, 50, kBlue}, {150, 50, kWhite}}));
}

// A window that stopped answering is not waited for: it is copied from
// the screen while it hangs.
TEST_F(CoveredWindow, HungWindowIsCopiedFromTheScreenWithoutWaiting) {
  std::atomic<bool> thawed{false};
  scene_.Freeze(9000, &thawed);
  const int64_t deadline = av_gettime_relative() + 8000000;
  while (!IsHungAppWindow(window_) && av_gettime_relative() < deadline) std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(IsHungAppWindow(window_)) << "the system does not see the window hang";
  PrintWindowCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window_)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
  EXPECT_FALSE(thawed) << "the frames waited for the window";
  capturer.Stop();
  ASSERT_EQ(width, kWindowWidth);
  // The screen shows the cover over the window's middle.
  EXPECT_TRUE(ShowsPixels(pixels, width, {{10, 10, kRed}, {390, 10, kGreen}, {10, 290, kBlue}, {390, 290, kYellow},
                                          {200, 150, kWhite}}));
}

// A 16 x 16 white cursor, hot spot (5, 7), at (500, 250) over the window's
// green quadrant: frame (195, 43) to (210, 58).
TEST_F(CoveredWindow, PointerIsDrawnWhereItIsOverTheWindow) {
  scene_.ShowCursorAt(kWhite, 16, 5, 7, 500, 250);
  ASSERT_TRUE(WaitForCursorAt(500, 250));
  for (bool recordMouse : {true, false}) {
    PrintWindowCapturer capturer;
    ASSERT_TRUE(capturer.Init(WindowParams(window_, recordMouse)));
    FrameLog log;
    log.Attach(capturer);
    ASSERT_TRUE(capturer.Start());
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(NextFrame(log, &pixels, &width, &height));
    capturer.Stop();
    // Inside the cursor's square: white, or the pattern without it; the
    // pattern just outside it.
    std::vector<PixelExpectation> expected;
    for (const PixelExpectation& inside : {PixelExpectation{200, 50, 0}, PixelExpectation{195, 43, 0},
                                           PixelExpectation{210, 58, 0}, PixelExpectation{199, 43, 0}}) {
      expected.push_back({inside.x, inside.y,
                          recordMouse ? kWhite : PatternColourAt(inside.x, inside.y, kWindowWidth, kWindowHeight)});
    }
    expected.insert(expected.end(), {{194, 43, kRed}, {211, 50, kGreen}, {200, 42, kGreen}, {200, 59, kGreen}});
    EXPECT_TRUE(ShowsPixels(pixels, width, expected)) << (recordMouse ? "with" : "without") << " the pointer";
  }
}

}  // namespace
