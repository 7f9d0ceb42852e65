// What depends on the X server itself: the monitor list, the capturer
// factory, and losing the server while capturing. Tests that change the
// server (monitors, missing MIT-SHM, a killed server) run on a private Xvfb.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "capture/capturerfactory.h"
#include "capture/displaymode.h"
#include "capture/monitors.h"
#include "capture/x11/ximagecapturer.h"
#include "capture/x11/xshmcapturer.h"
#include "x11testsupport.h"

namespace {

using std::chrono::milliseconds;

CaptureParams MonitorParams(int index) {
  CaptureParams params;
  params.mode = FullScreen;
  params.monitor.index = index;
  params.frameRate = 30;
  return params;
}

CaptureParams SmallRegion() {
  CaptureParams params;
  params.mode = Region;
  params.region = {0, 0, 320, 240};
  params.frameRate = 30;
  return params;
}

TEST(X11MonitorsTest, DisplayModeIsTheScreenWithoutAPrimaryMonitor) {
  const ScreenRect& mode = DisplayModeRect();
  EXPECT_EQ(mode.left, 0);
  EXPECT_EQ(mode.top, 0);
  EXPECT_EQ(mode.right, 1920);
  EXPECT_EQ(mode.bottom, 1080);
}

TEST(X11MonitorsTest, TheTestDesktopHasOneMonitor) {
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].handle.index, 0);
  EXPECT_EQ(monitors[0].rect.left, 0);
  EXPECT_EQ(monitors[0].rect.top, 0);
  EXPECT_EQ(monitors[0].rect.right, 1920);
  EXPECT_EQ(monitors[0].rect.bottom, 1080);
  EXPECT_FALSE(monitors[0].deviceName.empty());
}

TEST(X11MonitorsTest, NoDisplayGivesNoMonitors) {
  ScopedDisplay display(":77777");
  EXPECT_TRUE(EnumMonitors().empty());
}

// Two monitors made with `xrandr --setmonitor`: "left" on the screen's
// output and "right", primary, beside it.
class X11SetMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    ASSERT_EQ(RunOnDisplay(server_.Name(), "xrandr --setmonitor left 640/169x1024/271+0+0 screen >/dev/null"), 0);
    ASSERT_EQ(RunOnDisplay(server_.Name(), "xrandr --setmonitor '*right' 640/169x1024/271+640+0 none >/dev/null"), 0);
  }
  void TearDown() override {
    RunOnDisplay(server_.Name(), "xrandr --delmonitor right >/dev/null 2>&1");
    RunOnDisplay(server_.Name(), "xrandr --delmonitor left >/dev/null 2>&1");
  }
  PrivateXServer server_;
};

TEST_F(X11SetMonitorTest, EnumMonitorsListsBoth) {
  ScopedDisplay display(server_.Name());
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  int left = monitors[0].deviceName == L"left" ? 0 : 1;
  int right = 1 - left;
  EXPECT_EQ(monitors[left].deviceName, L"left");
  EXPECT_EQ(monitors[right].deviceName, L"right");
  EXPECT_EQ(monitors[left].handle.index, left);
  EXPECT_EQ(monitors[right].handle.index, right);
  EXPECT_EQ(monitors[left].rect.left, 0);
  EXPECT_EQ(monitors[left].rect.right, 640);
  EXPECT_EQ(monitors[left].rect.bottom, 1024);
  EXPECT_EQ(monitors[right].rect.left, 640);
  EXPECT_EQ(monitors[right].rect.top, 0);
  EXPECT_EQ(monitors[right].rect.right, 1280);
  EXPECT_EQ(monitors[right].rect.bottom, 1024);
  EXPECT_FALSE(monitors[left].primary);
  EXPECT_TRUE(monitors[right].primary);
}

TEST_F(X11SetMonitorTest, FullScreenCapturesTheChosenMonitor) {
  ScopedDisplay display(server_.Name());
  TestScene scene(server_.Name());
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 640, 1024, kRed);
  scene.AddBlock(640, 0, 640, 1024, kBlue);
  scene.AddBlock(700, 100, 50, 50, kGreen);
  scene.Sync();
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  const int right = monitors[0].primary ? 0 : 1;

  struct Case {
    std::unique_ptr<WindowCapturerInterface> capturer;
    MonitorHandle monitor;
    uint32_t origin;
  };
  Case cases[] = {{std::make_unique<XShmCapturer>(), MonitorHandle{right}, kBlue},
                  {std::make_unique<XImageCapturer>(), MonitorHandle{right}, kBlue},
                  {std::make_unique<XShmCapturer>(), MonitorHandle{1 - right}, kRed},
                  {std::make_unique<XImageCapturer>(), MonitorHandle{}, kBlue}};  // null: the primary one
  for (Case& test : cases) {
    CaptureParams params = MonitorParams(test.monitor.index);
    ASSERT_TRUE(test.capturer->Init(params));
    EXPECT_EQ(RectWidth(test.capturer->captureRect), 640);
    EXPECT_EQ(RectHeight(test.capturer->captureRect), 1024);
    FrameLog log;
    log.Attach(*test.capturer);
    ASSERT_TRUE(test.capturer->Start());
    ASSERT_TRUE(log.WaitForFrames(1, milliseconds(5000)));
    test.capturer->Stop();
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 1024);
    EXPECT_EQ(PixelAt(pixels, width, 0, 0), test.origin) << "monitor " << test.monitor.index;
    if (test.origin == kBlue) {
      EXPECT_EQ(PixelAt(pixels, width, 80, 120), kGreen);
    }

    const StillImage image = test.capturer->CaptureImage(test.monitor);
    ASSERT_FALSE(image.IsNull());
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(PixelAt(image.pixels.data(), image.width, 639, 1023), test.origin);
  }
}

TEST(X11FactoryTest, PicksSharedMemoryOnTheTestDesktop) {
  std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer());
  ASSERT_NE(capturer, nullptr);
  EXPECT_NE(dynamic_cast<XShmCapturer*>(capturer.get()), nullptr);
  EXPECT_FALSE(capturer->initialized) << "the probe must not leave the capturer set up";
  EXPECT_TRUE(capturer->Init(SmallRegion()));
}

TEST(X11FactoryTest, FallsBackToXGetImageWithoutMitShm) {
  PrivateXServer server;
  ASSERT_TRUE(server.Start({"-extension", "MIT-SHM", "-wr"}));
  ScopedDisplay display(server.Name());
  EXPECT_FALSE(XShmCapturer().Probe(MonitorHandle{}));
  EXPECT_TRUE(XImageCapturer().Probe(MonitorHandle{}));
  std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer());
  ASSERT_NE(capturer, nullptr);
  ASSERT_NE(dynamic_cast<XImageCapturer*>(capturer.get()), nullptr);
  ASSERT_TRUE(capturer->Init(SmallRegion()));
  FrameLog log;
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(1, milliseconds(5000)));
  capturer->Stop();
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  ASSERT_EQ(width, 320);
  EXPECT_EQ(PixelAt(pixels, width, 10, 10), kWhite);  // -wr: a white root window
}

TEST(X11FactoryTest, NeverNullEvenWithoutADisplay) {
  ScopedDisplay display(":77777");
  std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer());
  ASSERT_NE(capturer, nullptr);
  EXPECT_FALSE(capturer->Init(SmallRegion()));
  EXPECT_FALSE(capturer->Start());
}

// The server dies under a running shared-memory capture and comes back:
// the capture reports the failure once, keeps trying every 300 ms and
// delivers the new server's picture without a new Start.
TEST(X11LostServerTest, SharedMemoryCaptureRecoversWhenTheServerReturns) {
  PrivateXServer server;
  ASSERT_TRUE(server.Start({"-br"}));
  ScopedDisplay display(server.Name());
  XShmCapturer capturer;
  ASSERT_TRUE(capturer.Init(SmallRegion()));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  int width = 0;
  int height = 0;
  EXPECT_EQ(PixelAt(log.LastPixels(&width, &height), 320, 10, 10), kBlack);

  server.Stop();
  ASSERT_TRUE(log.WaitForErrors(1, milliseconds(5000))) << "no error reported after three failed attempts";
  const size_t framesWhileDown = log.FrameCount();
  std::this_thread::sleep_for(milliseconds(1200));  // four more failed attempts
  EXPECT_EQ(log.Errors(), std::vector<int>{-1}) << "one error per recovery";
  EXPECT_EQ(log.FrameCount(), framesWhileDown) << "no frames while the server is gone";

  ASSERT_TRUE(server.Start({"-wr"}));
  ASSERT_TRUE(log.WaitForFrames(framesWhileDown + 3, milliseconds(5000))) << "capture did not resume";
  capturer.Stop();
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_EQ(PixelAt(pixels, width, 10, 10), kWhite) << "frames must come from the new server";
  EXPECT_EQ(log.Errors().size(), 1u);
}

TEST(X11LostServerTest, XGetImageCaptureEndsWithOneError) {
  PrivateXServer server;
  ASSERT_TRUE(server.Start());
  ScopedDisplay display(server.Name());
  XImageCapturer capturer;
  ASSERT_TRUE(capturer.Init(SmallRegion()));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  server.Stop();
  ASSERT_TRUE(log.WaitForErrors(1, milliseconds(3000)));
  const size_t frames = log.FrameCount();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(log.FrameCount(), frames);
  EXPECT_EQ(log.Errors(), std::vector<int>{-1});
  EXPECT_TRUE(capturer.Stop());
}

// Deleting a capture soon after its server died must neither hang nor
// crash, whichever thread meets the broken connection first.
class X11StopAfterLossTest : public testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(X11StopAfterLossTest, DeleteReturns) {
  const bool shared = std::get<0>(GetParam());
  const milliseconds delay(std::get<1>(GetParam()));
  PrivateXServer server;
  ASSERT_TRUE(server.Start());
  ScopedDisplay display(server.Name());
  std::unique_ptr<WindowCapturerInterface> capturer;
  if (shared) {
    capturer = std::make_unique<XShmCapturer>();
  } else {
    capturer = std::make_unique<XImageCapturer>();
  }
  ASSERT_TRUE(capturer->Init(SmallRegion()));
  FrameLog log;
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(2, milliseconds(5000)));
  server.Stop();
  std::this_thread::sleep_for(delay);
  auto deleted = std::async(std::launch::async, [&capturer] { capturer.reset(); });
  if (deleted.wait_for(milliseconds(5000)) != std::future_status::ready) {
    ADD_FAILURE() << "deleting the capturer hangs";
    std::quick_exit(1);  // the hung thread cannot be joined
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, X11StopAfterLossTest,
                         testing::Combine(testing::Values(true, false), testing::Values(0, 50, 400)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(std::get<0>(info.param) ? "Shm" : "XImage") + "_" +
                                  std::to_string(std::get<1>(info.param)) + "ms";
                         });

}  // namespace
