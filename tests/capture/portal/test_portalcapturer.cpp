// The portal capturer against the real desktop portal of the Wayland test
// desktop (scripts/wayland-desktop.sh): the output's colour blocks in its
// pictures, regions cropped from the stream, the steady schedule on a
// still screen, the monitor list, the restore token and a declined dialog.
// Skips with the reason when that desktop is not running.

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capturerfactory.h"
#include "capture/monitors.h"
#include "capture/portal/portalcapturer.h"
#include "capture/portal/portalmonitors.h"
#include "capture/screenbackend.h"
#include "capture/windowcapturerinterface.h"
#include "capture/windowlist.h"
#include "core/appsettings.h"
#include "support/waylanddesktop.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

// BGRA pixel against 0xRRGGBB.
bool Near(const uint8_t* bgra, uint32_t rgb, int tolerance = 8) {
  const int want[3] = {int(rgb) & 0xff, int(rgb >> 8) & 0xff, int(rgb >> 16) & 0xff};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(bgra[c]) - want[c]) > tolerance) return false;
  }
  return true;
}

int ChooserAsked() { return WaylandDialogsAsked(); }

class PortalCapturerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    environment_ = WaylandDesktopEnvironment(&why);
    if (environment_.isEmpty()) GTEST_SKIP() << why;
    EnterWaylandDesktop(environment_);
    ForgetScreenBackendAnswer();
  }
  void TearDown() override { ForgetScreenBackendAnswer(); }

  QProcessEnvironment environment_;
};

// Every pixel of a frame covering `rect` of the output (a stride of 7 to
// keep it quick), 3 pixels off block edges, against the blocks; black
// outside the output. Rows lie rowBytes apart (0: adjacent).
int CheckBlocks(const uint8_t* frame, const ScreenRect& rect, size_t rowBytes = 0) {
  int mismatches = 0;
  if (rowBytes == 0) rowBytes = static_cast<size_t>(RectWidth(rect)) * 4;
  for (int y = rect.top; y < rect.bottom; y += 7) {
    for (int x = rect.left; x < rect.right; x += 7) {
      const uint8_t* pixel = frame + static_cast<size_t>(y - rect.top) * rowBytes + static_cast<size_t>(x - rect.left) * 4;
      const bool outside = x >= 1920 || y >= 1080;
      if (!outside && (x % 480 < 3 || x % 480 > 476 || y % 540 < 3 || y % 540 > 536)) continue;
      if (!outside && x > 1880 && y > 1040) continue;  // the pointer
      if (!Near(pixel, outside ? 0x000000 : WaylandBlockAt(x, y))) ++mismatches;
    }
  }
  return mismatches;
}

// A window is offered for recording exactly where the desktop's portal
// offers windows as a source: never on sway (xdg-desktop-portal-wlr shares
// monitors only). Asks nothing of the user.
TEST_F(PortalCapturerTest, WindowModeFollowsThePortalsSourceTypes) {
  const int asked = ChooserAsked();
  ScreenCastOffer offer;
  ASSERT_TRUE(QueryScreenCastOffer(2000, &offer));
  const bool windows = (offer.sourceTypes & SourceWindow) != 0;
  std::cout << WaylandDesktopName(environment_).toStdString() << ": the portal offers sources " << offer.sourceTypes
            << ", cursor modes " << offer.cursorModes << ", version " << offer.version << std::endl;
  if (!IsGnomeDesktop(environment_)) EXPECT_FALSE(windows) << "xdg-desktop-portal-wlr offers monitors only";
  EXPECT_EQ(ResolveScreenBackend(), ScreenBackend::Portal);
  EXPECT_EQ(WindowCaptureAvailable(), windows);
  EXPECT_EQ(CreateWindowCapturer() != nullptr, windows);
  EXPECT_EQ(ChooserAsked(), asked);
}

// Where the portal offers windows (GNOME), a window cast shows the window
// chosen in the portal's dialog: the desktop's full-screen picture window,
// at its size, with its blocks.
TEST_F(PortalCapturerTest, WindowCastShowsTheChosenWindow) {
  if (!WindowCaptureAvailable()) GTEST_SKIP() << "this desktop's portal offers no windows";
  const int asked = ChooserAsked();
  std::unique_ptr<WindowCapturerInterface> capturer = CreateWindowCapturer();
  ASSERT_NE(capturer, nullptr);
  CaptureParams params;
  params.mode = WindowCapture;
  params.frameRate = 30;
  ASSERT_TRUE(capturer->Init(params));
  EXPECT_EQ(ChooserAsked(), asked + 1) << "the portal's dialog chooses the window";
  const ScreenRect rect = capturer->captureRect;
  std::cout << "window cast " << RectWidth(rect) << "x" << RectHeight(rect) << std::endl;
  ASSERT_GT(RectWidth(rect), 0);
  int width = 0;
  int height = 0;
  std::vector<uint8_t> frame(static_cast<size_t>(RectWidth(rect)) * RectHeight(rect) * 4);
  ASSERT_TRUE(capturer->CaptureFrame(frame.data(), &width, &height));
  EXPECT_EQ(width, RectWidth(rect));
  EXPECT_EQ(height, RectHeight(rect));
  if (width == 1920 && height == 1080) {
    EXPECT_EQ(CheckBlocks(frame.data(), ScreenRect{0, 0, 1920, 1080}), 0);
  } else {
    ADD_FAILURE() << "the window is the full-screen picture window, not " << width << "x" << height;
  }
}

TEST_F(PortalCapturerTest, ImageAndMonitorListShowTheOutput) {
  PointerWiggler wiggler(environment_);
  PortalCapturer capturer;
  const StillImage image = capturer.CaptureImage(MonitorHandle{});
  ASSERT_FALSE(image.IsNull());
  EXPECT_EQ(image.width, 1920);
  EXPECT_EQ(image.height, 1080);
  EXPECT_EQ(CheckBlocks(image.pixels.data(), ScreenRect{0, 0, image.width, image.height}), 0);
  EXPECT_EQ(image.pixels[3], 0xff) << "opaque";
  EXPECT_TRUE(capturer.CaptureImage(MonitorHandle{1}).IsNull()) << "only the cast monitor";

  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  SetScreenBackend(ScreenBackend::Auto);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].handle.index, 0);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(RectWidth(monitors[0].rect), 1920);
  EXPECT_EQ(RectHeight(monitors[0].rect), 1080);
  EXPECT_EQ(ResolveScreenBackend(), ScreenBackend::Portal) << "auto, in this Wayland session";
}

TEST_F(PortalCapturerTest, RegionsAreCroppedFromTheStream) {
  PointerWiggler wiggler(environment_);
  const ScreenRect regions[] = {
      {400, 500, 1040, 700},    // across a column and the row boundary
      {0, 0, 2, 2},             // the top-left corner
      {1800, 1000, 2000, 1100}, // reaching past the output: black there
  };
  for (const ScreenRect& region : regions) {
    PortalCapturer capturer;
    CaptureParams params;
    params.mode = Region;
    params.region = region;
    params.frameRate = 30;
    ASSERT_TRUE(capturer.Init(params));
    EXPECT_EQ(capturer.captureRect.left, region.left);
    EXPECT_EQ(capturer.captureRect.bottom, region.bottom);
    int width = 0;
    int height = 0;
    std::vector<uint8_t> frame(static_cast<size_t>(RectWidth(region)) * RectHeight(region) * 4);
    ASSERT_TRUE(capturer.CaptureFrame(frame.data(), &width, &height));
    EXPECT_EQ(width, RectWidth(region));
    EXPECT_EQ(height, RectHeight(region));
    EXPECT_EQ(CheckBlocks(frame.data(), region), 0)
        << "region " << region.left << "," << region.top << "-" << region.right << "," << region.bottom;
  }
}

// While recording, a region that lies within the output is handed over
// as the stream made it: the frames point into the stream's picture (its
// rows are the output's width apart). One that reaches past the output is
// copied, black outside.
TEST_F(PortalCapturerTest, RecordedRegionsPointIntoTheStreamOrAreCopied) {
  struct Case {
    ScreenRect region;
    int rowBytes;
  } cases[] = {
      {{400, 500, 1040, 700}, 1920 * 4},
      {{1800, 1000, 2000, 1100}, 200 * 4},
  };
  PointerWiggler wiggler(environment_);
  for (const Case& c : cases) {
    SCOPED_TRACE("region " + std::to_string(c.region.left) + "," + std::to_string(c.region.top));
    PortalCapturer capturer;
    CaptureParams params;
    params.mode = Region;
    params.region = c.region;
    params.frameRate = 30;
    ASSERT_TRUE(capturer.Init(params));
    std::mutex lock;
    int frames = 0;
    int mismatches = 0;
    std::vector<int> rowBytes;
    capturer.SetCallbacks(
        [&](AVFrame* frame, const FrameDamage*) {
          std::lock_guard<std::mutex> guard(lock);
          if (frames++ % 5 == 0) mismatches += CheckBlocks(frame->data[0], c.region, frame->linesize[0]);
          rowBytes.push_back(frame->linesize[0]);
          EXPECT_EQ(frame->width, RectWidth(c.region));
          EXPECT_EQ(frame->height, RectHeight(c.region));
        },
        [](int code) { ADD_FAILURE() << "capture error " << code; });
    ASSERT_TRUE(capturer.Start());
    const int64_t deadline = av_gettime_relative() + 10000000;
    auto enough = [&] {
      std::lock_guard<std::mutex> guard(lock);
      return frames >= 6;
    };
    while (!enough() && av_gettime_relative() < deadline) QThread::msleep(20);
    capturer.Stop();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(frames, 6) << "fewer than 6 frames in 10 s";
    EXPECT_EQ(mismatches, 0);
    for (int bytes : rowBytes) EXPECT_EQ(bytes, c.rowBytes);
  }
}

TEST_F(PortalCapturerTest, StillScreenKeepsTheSchedule) {
  PortalCapturer capturer;
  CaptureParams params;
  params.frameRate = 30;
  params.recordMouse = true;
  {
    // Only until the first picture: after that the screen stands still.
    PointerWiggler wiggler(environment_);
    ASSERT_TRUE(capturer.Init(params));
    std::vector<uint8_t> frame(1920 * 1080 * 4);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(capturer.CaptureFrame(frame.data(), &width, &height)) << "no first picture";
  }
  std::mutex lock;
  std::vector<int64_t> stamps;
  int mismatches = 0;
  capturer.SetCallbacks(
      [&](AVFrame* frame, const FrameDamage*) {
        std::lock_guard<std::mutex> guard(lock);
        if (stamps.size() % 15 == 0) mismatches += CheckBlocks(frame->data[0], ScreenRect{0, 0, 1920, 1080});
        stamps.push_back(frame->pts);
        EXPECT_EQ(frame->width, 1920);
        EXPECT_EQ(frame->linesize[0], 1920 * 4);
      },
      [](int code) { ADD_FAILURE() << "capture error " << code; });
  const int64_t started = av_gettime_relative();
  ASSERT_TRUE(capturer.Start());
  QThread::msleep(3000);
  capturer.Stop();
  const int64_t ran = av_gettime_relative() - started;
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_GE(stamps.size(), 2u);
  const double slotCount = ran / 33333.3;
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < stamps.size(); ++i) gaps.push_back(stamps[i] - stamps[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  printf("[ figures ] %zu frames in %.3f s (%.1f slots), %llu skipped, median gap %lld us, largest %lld us\n",
         stamps.size(), ran / 1e6, slotCount, (unsigned long long)capturer.framesSkipped.load(),
         (long long)gaps[gaps.size() / 2], (long long)gaps.back());
  EXPECT_EQ(mismatches, 0);
  EXPECT_GE(static_cast<double>(stamps.size() + capturer.framesSkipped), slotCount - 2);
  EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 33333, 2000);
  EXPECT_LE(capturer.framesSkipped.load(), static_cast<uint64_t>(slotCount / 4)) << "a still screen costs nothing";
  EXPECT_EQ(capturer.framesDelivered.load(), stamps.size());
}

// The desktop's screen-share dialog counts how often it is shown; the
// decliner makes it answer "Cancel".
TEST_F(PortalCapturerTest, TokenSkipsTheDialogAndDeclineCancels) {
  PointerWiggler wiggler(environment_);
  AppSettings::SetScreenCastRestoreToken(QString());
  const int before = ChooserAsked();
  {
    PortalCapturer first;
    ASSERT_TRUE(first.Init(CaptureParams{}));
  }
  const QString token = AppSettings::GetScreenCastRestoreToken();
  EXPECT_FALSE(token.isEmpty());
  EXPECT_EQ(ChooserAsked(), before + 1);

  WaylandDialogDecliner decliner;
  ASSERT_TRUE(decliner.ok());
  {
    // With the token nobody is asked, so the declining dialog never runs.
    PortalCapturer second;
    EXPECT_TRUE(second.Init(CaptureParams{}));
    EXPECT_EQ(ChooserAsked(), before + 1);
  }
  AppSettings::SetScreenCastRestoreToken(QString());
  {
    PortalCapturer declined;
    EXPECT_FALSE(declined.Init(CaptureParams{}));
    EXPECT_TRUE(declined.initCancelled);
    EXPECT_FALSE(declined.initialized);
  }
  EXPECT_EQ(ChooserAsked(), before + 2) << "the declined cast showed the dialog";
  EXPECT_TRUE(AppSettings::GetScreenCastRestoreToken().isEmpty());
  printf("[ figures ] chooser asked %d time(s) for three casts (token %s)\n", ChooserAsked() - before,
         token.toStdString().c_str());
}

}  // namespace
