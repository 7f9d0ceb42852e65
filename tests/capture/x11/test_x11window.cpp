// Recording one window on X11: the window list (EWMH stacking, the root's
// children, titles), the Composite capturer (a covered window whole, the
// pointer over it, what changed, a resize letterboxed, a closed window, a
// lost server, windows it refuses) and the letterbox arithmetic. Each test
// runs on a private Xvfb, so that the desktop's own windows do not count.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <X11/Xatom.h>

#include <memory>
#include <thread>

#include "capture/capturerfactory.h"
#include "capture/letterbox.h"
#include "capture/windowlist.h"
#include "capture/x11/xcompositecapturer.h"
#include "damagelog.h"
#include "x11testsupport.h"

extern "C" {
#include <libavutil/time.h>
}

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that openbox
// starts with the test's own environment.
extern char** environ;

namespace {

using std::chrono::milliseconds;

// The pointer is left out unless a test asks for it, so that it cannot alter the pixels or the
// damage a test checks.
CaptureParams WindowParams(Window window, bool mouse = false) {
  CaptureParams params;
  params.mode = WindowCapture;
  params.window.id = window;
  params.frameRate = 30;
  params.recordMouse = mouse;
  return params;
}

// The members depend on one another in the order server, scoped display, scene: the later two need
// the name of a server that is already running.
class X11WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    display_ = std::make_unique<ScopedDisplay>(server_.Name());
    scene_ = std::make_unique<TestScene>(server_.Name());
    ASSERT_TRUE(scene_->IsOpen());
  }
  // Undoes SetUp in reverse: the scene closes its connection first, then the scoped display goes,
  // and the server is destroyed last, with the fixture. Resetting an empty pointer does nothing,
  // so a test may drop the scene earlier.
  void TearDown() override {
    scene_.reset();
    display_.reset();
  }

  // The connection belongs to the scene and must not be used once scene_ has been reset.
  Display* X() const { return scene_->GetDisplay(); }

  PrivateXServer server_;
  std::unique_ptr<ScopedDisplay> display_;
  std::unique_ptr<TestScene> scene_;
};

// ---- the window list ----

TEST_F(X11WindowTest, ListsShownTitledWindowsTopmostFirst) {
  const Window first = scene_->AddTitledBlock(10, 20, 100, 50, kGreen, "窗口 α one");
  // The byte e9 is é in Latin-1. The list must return it as the two UTF-8 bytes c3 a9.
  const Window second = scene_->AddTitledBlock(200, 300, 64, 32, kBlue, "Caf\xe9 two", true);
  scene_->AddBlock(400, 400, 50, 50, kRed);  // no title
  // Made directly on the connection, not through the scene, so the test destroys it itself at the
  // end.
  const Window hidden = XCreateSimpleWindow(X(), DefaultRootWindow(X()), 0, 0, 40, 40, 0, 0, 0);
  XStoreName(X(), hidden, "hidden three");  // never mapped
  // The list functions are not given this connection. Xlib buffers requests, so they must have
  // reached the server before anything else looks at the windows.
  scene_->Sync();

  std::vector<TopLevelWindow> list = ListTopLevelWindows();
  // Four windows exist, but the untitled one and the unmapped one are left out. The second was
  // made later and so lies on top.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle.id, second);
  EXPECT_EQ(list[0].title, "Caf\xc3\xa9 two") << "WM_NAME's Latin-1 as UTF-8";
  EXPECT_EQ(list[1].handle.id, first);
  EXPECT_EQ(list[1].title, "窗口 α one");
  EXPECT_EQ(list[1].rect.left, 10);
  EXPECT_EQ(list[1].rect.top, 20);
  EXPECT_EQ(RectWidth(list[1].rect), 100);
  EXPECT_EQ(RectHeight(list[1].rect), 50);

  XRaiseWindow(X(), first);
  scene_->Sync();
  list = ListTopLevelWindows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle.id, first) << "raised: now on top";

  // A part of the title is enough for a match, and it is compared as UTF-8 and with its case.
  EXPECT_EQ(FindWindowByTitle("α").id, first);
  EXPECT_EQ(FindWindowByTitle("two").id, second);
  EXPECT_TRUE(FindWindowByTitle("three").IsNull()) << "an unmapped window is not listed";
  EXPECT_TRUE(FindWindowByTitle("TWO").IsNull()) << "case as given";
  XDestroyWindow(X(), hidden);
}

TEST_F(X11WindowTest, FollowsTheWindowManagersStackingAndFindsClientsInFrames) {
  // A frame without a title holding a client with WM_STATE, as a window
  // manager without EWMH leaves them.
  const Window frame = scene_->AddBlock(100, 100, 220, 140, kGrey);
  // The client sits at (10, 30) in a frame at (100, 100), which makes (110, 130) on the screen.
  // The list must report that position, not the one relative to the frame.
  const Window client = scene_->AddChildBlock(frame, 10, 30, 200, 100, kGreen);
  XStoreName(X(), client, "framed client");
  // Xlib takes format 32 property data as an array of long, even where long has 64 bits. An int
  // array would be misread there.
  const long state[2] = {1, 0};  // NormalState
  const Atom wmState = XInternAtom(X(), "WM_STATE", False);
  XChangeProperty(X(), client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state),
                  2);
  const Window other = scene_->AddTitledBlock(500, 500, 80, 80, kBlue, "other");
  scene_->Sync();

  std::vector<TopLevelWindow> list = ListTopLevelWindows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle.id, other);
  EXPECT_EQ(list[1].handle.id, client);
  EXPECT_EQ(list[1].title, "framed client");
  EXPECT_EQ(list[1].rect.left, 110) << "the client's own rectangle, without the frame";
  EXPECT_EQ(list[1].rect.top, 130);

  // A window manager's order wins over the server's: bottom first. It
  // runs while its check window names itself.
  const Window root = DefaultRootWindow(X());
  const Atom check = XInternAtom(X(), "_NET_SUPPORTING_WM_CHECK", False);
  const Window checkWindow = XCreateSimpleWindow(X(), root, -10, -10, 1, 1, 0, 0, 0);
  const long checkValue = static_cast<long>(checkWindow);
  // EWMH wants the property on both windows, each naming the check window. That lets a reader tell
  // a running window manager from a property left on the root.
  for (Window window : {root, checkWindow}) {
    XChangeProperty(X(), window, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&checkValue), 1);
  }
  // The order is bottom to top, so the client is topmost here although the server itself stacks
  // "other" above it. The expected result is therefore the reverse of the first list.
  const long stacking[2] = {static_cast<long>(other), static_cast<long>(client)};
  XChangeProperty(X(), root, XInternAtom(X(), "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(stacking), 2);
  scene_->Sync();
  list = ListTopLevelWindows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle.id, client);
  EXPECT_EQ(list[1].handle.id, other);

  // A window manager that ended leaves its lists behind: a window made
  // since is listed all the same.
  XDestroyWindow(X(), checkWindow);
  // The stacking property still names just the two older windows. With the check window gone it
  // must be ignored, and the server's own order counts again: later, other, client.
  const Window later = scene_->AddTitledBlock(600, 600, 80, 80, kRed, "later");
  scene_->Sync();
  list = ListTopLevelWindows();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].handle.id, later);
  EXPECT_EQ(list[1].handle.id, other);
  XDeleteProperty(X(), root, XInternAtom(X(), "_NET_CLIENT_LIST_STACKING", False));
  XDeleteProperty(X(), root, check);
}

// With a window manager (openbox) that reparents its clients into frames
// and keeps the EWMH lists: the client is listed and recorded without its
// frame, and closing it ends the capture.
TEST_F(X11WindowTest, UnderAWindowManagerTheClientIsListedAndRecorded) {
  if (RunOnDisplay(server_.Name(), "command -v openbox >/dev/null") != 0) {
    GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh --tests)";
  }
  pid_t wm = -1;
  char* const args[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
  ASSERT_EQ(posix_spawnp(&wm, "openbox", nullptr, nullptr, args, environ), 0);
  // The destructor ends openbox however the test is left, including the early return of a failed
  // ASSERT, and waitpid keeps it from staying behind as a zombie. The server outlives it because
  // it belongs to the fixture.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } reaper{wm};
  auto managed = [&](Window window) {
    for (const TopLevelWindow& listed : ListTopLevelWindows()) {
      if (listed.handle.id == window) return true;
    }
    return false;
  };
  // openbox names its check window once it manages the screen.
  const Atom check = XInternAtom(X(), "_NET_SUPPORTING_WM_CHECK", False);
  bool running = false;
  // 200 tries 25 ms apart give openbox 5 s to start.
  for (int i = 0; i < 200 && !running; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // With a missing property or one of another type, the call still succeeds but returns no
    // items, so the item count is what shows that openbox is up.
    XGetWindowProperty(X(), DefaultRootWindow(X()), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                       &data);
    running = items > 0;
    // Xlib can return a buffer even when there are no items, so freeing depends on the pointer and
    // not on the count.
    if (data != nullptr) XFree(data);
    if (!running) std::this_thread::sleep_for(milliseconds(25));
  }
  ASSERT_TRUE(running) << "openbox did not start within 5 s";
  const Window window = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "managed client");
  // Fills the right half, so that the two corners checked in the frame differ and a shift caused
  // by a title bar or border would show.
  scene_->AddChildBlock(window, 100, 0, 100, 100, kBlue);
  scene_->Sync();
  // A map request that comes while openbox is still starting can be lost:
  // the window is asked for again until openbox manages it.
  for (int i = 1; i <= 200 && !managed(window); ++i) {
    std::this_thread::sleep_for(milliseconds(25));
    // Every 20th try, so every 500 ms, the window is mapped again. The loop as a whole gives up
    // after 5 s.
    if (i % 20 == 0) {
      XMapRaised(X(), window);
      scene_->Sync();
    }
  }
  ASSERT_TRUE(managed(window)) << "the client 0x" << std::hex << window << " is not listed within 5 s";
  const std::vector<TopLevelWindow> list = ListTopLevelWindows();
  EXPECT_EQ(list.front().handle.id, window) << "the newest window is on top";
  EXPECT_EQ(RectWidth(list.front().rect), 200);
  EXPECT_EQ(RectHeight(list.front().rect), 100);

  XCompositeCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 100);
  // The origin is where a frame's decoration would appear if the frame were recorded in place of
  // the client.
  EXPECT_EQ(PixelAt(pixels, width, 0, 0), kGreen) << "no title bar or border in the picture";
  EXPECT_EQ(PixelAt(pixels, width, 199, 99), kBlue);
  scene_->RemoveBlock(window);
  ASSERT_TRUE(log.WaitForErrors(1, milliseconds(2000))) << "no error within 2 s of the close";
  EXPECT_EQ(log.Errors(), std::vector<int>{CaptureWindowClosed});
  EXPECT_TRUE(capturer.Stop());
}

// ---- the capturer ----

TEST_F(X11WindowTest, ImageOfACoveredWindowIsTheWindowsOwn) {
  const Window window = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "covered");
  scene_->AddChildBlock(window, 100, 0, 100, 100, kBlue);
  // In the window's own coordinates the cover spans 50..149 by 20..69, so it crosses the border
  // between green and blue at x = 100.
  scene_->AddBlock(150, 120, 100, 50, kRed);  // over both halves
  scene_->Sync();
  EXPECT_TRUE(WindowCaptureAvailable());
  const StillImage image = CaptureWindowImage(WindowHandle{window});
  ASSERT_FALSE(image.IsNull());
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 100);
  // A grid of 40 x 20 points takes in the covered area and its surroundings. ASSERT stops at the
  // first wrong point instead of reporting hundreds.
  for (int y = 0; y < 100; y += 5) {
    for (int x = 0; x < 200; x += 5) {
      ASSERT_EQ(PixelAt(image.pixels, 200, x, y), x < 100 ? kGreen : kBlue) << x << "," << y;
    }
  }
}

TEST_F(X11WindowTest, PointerIsDrawnWhereItIsOverTheWindowAsItMoves) {
  const Window window = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "pointer");
  // An 8 x 8 yellow block with its hot spot at the top left corner, so the cursor's pixels run
  // right and down from the pointer's position.
  scene_->SetBlockCursor(window, kYellow, 8, 0, 0);
  scene_->WarpPointer(150, 140);
  scene_->Sync();
  std::unique_ptr<WindowCapturerInterface> capturer = CreateWindowCapturer();
  ASSERT_TRUE(capturer);
  ASSERT_TRUE(capturer->Init(WindowParams(window, true)));
  EXPECT_EQ(capturer->captureRect.left, 100);
  EXPECT_EQ(capturer->captureRect.top, 100);
  DamageLog log;
  log.Attach(*capturer);
  ASSERT_TRUE(capturer->Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  ASSERT_EQ(width, 200);
  // The pointer at (150, 140) is (50, 40) in a window at (100, 100). The cursor covers 50..57 by
  // 40..47, so (52, 42) is yellow and (62, 52) is not.
  EXPECT_EQ(PixelAt(pixels, width, 52, 42), kYellow);
  EXPECT_EQ(PixelAt(pixels, width, 62, 52), kGreen);

  // The window moves under the pointer: the pointer lands elsewhere in it.
  XMoveWindow(X(), window, 120, 110);
  scene_->Sync();
  size_t index = 0;
  // Frames from the next 50 ms are passed over, more than one slot of 33 ms, since a frame begun
  // before the move could still show the old place.
  ASSERT_TRUE(log.WaitForFrameAfter(av_gettime_relative() + 50000, milliseconds(5000), &index));
  pixels = log.LastPixels(&width, &height);
  // The pointer itself stays at (150, 140), which is now (30, 30) in the window at (120, 110).
  EXPECT_EQ(PixelAt(pixels, width, 32, 32), kYellow);
  EXPECT_EQ(PixelAt(pixels, width, 52, 42), kGreen) << "the old pointer is gone";
  capturer->Stop();
  EXPECT_EQ(log.Faults(), std::vector<std::string>{});
}

TEST_F(X11WindowTest, OnlyWhatChangedInTheWindowIsReported) {
  const Window window = scene_->AddTitledBlock(300, 300, 200, 100, kGreen, "changes");
  scene_->Sync();
  XCompositeCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window)));
  DamageLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  scene_->AddChildBlock(window, 50, 30, 20, 20, kRed);
  // A window over it changes nothing in it.
  scene_->AddBlock(250, 250, 120, 120, kBlue);
  scene_->Sync();
  size_t index = 0;
  ASSERT_TRUE(log.WaitForFrameAfter(av_gettime_relative() + 50000, milliseconds(5000), &index));
  capturer.Stop();
  const std::vector<DamageRecord> records = log.Records();
  bool reported = false;
  // At least three frames had been delivered before the change, and the first of them may report
  // the whole picture, so the checks start at the fourth.
  for (size_t i = 3; i < records.size(); ++i) {
    ASSERT_TRUE(records[i].hasDamage);
    EXPECT_FALSE(records[i].whole) << "frame " << i;
    for (const ScreenRect& rect : records[i].rects) {
      // Rectangles are in window coordinates: the new block is 50..70 by 30..50. Together with the
      // area limit below, a rectangle that contains the block has to be exactly the block.
      reported = reported || (rect.left <= 50 && rect.top <= 30 && rect.right >= 70 && rect.bottom >= 50);
      EXPECT_LE(RectWidth(rect) * RectHeight(rect), 20 * 20) << "only the new block changed";
    }
  }
  EXPECT_TRUE(reported);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  EXPECT_EQ(PixelAt(pixels, width, 60, 40), kRed);
  EXPECT_EQ(PixelAt(pixels, width, 10, 10), kGreen) << "the cover is not in the picture";
  EXPECT_EQ(log.Faults(), std::vector<std::string>{});
}

TEST_F(X11WindowTest, ResizedWindowIsLetterboxedIntoTheFirstSize) {
  const Window window = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "resized");
  scene_->Sync();
  XCompositeCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  XResizeWindow(X(), window, 400, 100);
  scene_->Sync();
  const size_t before = log.FrameCount();
  // Three further frames are awaited because the first ones counted may have been captured at the
  // old size.
  ASSERT_TRUE(log.WaitForFrames(before + 3, milliseconds(5000)));
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  capturer.Stop();
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 100);
  // 400 x 100 into 200 x 100: 200 x 50 in the middle, bars above and below.
  EXPECT_EQ(PixelAt(pixels, width, 100, 10), kBlack);
  EXPECT_EQ(PixelAt(pixels, width, 100, 50), kGreen);
  // Column 5 in the picture's rows shows that the window reaches the sides, so the bars are just
  // above and below.
  EXPECT_EQ(PixelAt(pixels, width, 5, 30), kGreen);
  EXPECT_EQ(PixelAt(pixels, width, 100, 90), kBlack);
  // The frame size set at Init must hold for the frames from before and after the resize alike.
  for (const FrameRecord& record : log.Records()) {
    EXPECT_EQ(record.width, 200);
    EXPECT_EQ(record.height, 100);
  }
  EXPECT_TRUE(log.Errors().empty());
}

TEST_F(X11WindowTest, OddSizedWindowLosesItsLastColumnAndRowUnscaled) {
  const Window window = scene_->AddTitledBlock(100, 100, 201, 101, kGreen, "odd");
  scene_->AddChildBlock(window, 199, 0, 2, 101, kBlue);  // the last two columns
  // The strip is 199 wide and stops where the blue one begins, so the two do not overlap.
  scene_->AddChildBlock(window, 0, 99, 199, 2, kRed);    // the last two rows
  scene_->Sync();
  XCompositeCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window)));
  // 201 x 101 is cut to 200 x 100. Of each two-pixel strip the first line survives, at column 199
  // and row 99, and the second is cut off.
  EXPECT_EQ(RectWidth(capturer.captureRect), 200);
  EXPECT_EQ(RectHeight(capturer.captureRect), 100);
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  capturer.Stop();
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 100);
  EXPECT_EQ(PixelAt(pixels, width, 198, 50), kGreen);
  EXPECT_EQ(PixelAt(pixels, width, 199, 50), kBlue) << "not scaled: the column stays where it was";
  EXPECT_EQ(PixelAt(pixels, width, 50, 98), kGreen);
  EXPECT_EQ(PixelAt(pixels, width, 50, 99), kRed);
}

TEST_F(X11WindowTest, ClosedWindowIsReportedOnceAndEndsTheCapture) {
  const Window window = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "closed");
  scene_->Sync();
  XCompositeCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window, true)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  scene_->RemoveBlock(window);
  ASSERT_TRUE(log.WaitForErrors(1, milliseconds(2000))) << "no error within 2 s of the close";
  // Taken after the error, which must be the last thing the capture reports. The 200 ms that
  // follow are about six slots.
  const size_t frames = log.FrameCount();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(log.FrameCount(), frames) << "frames after the close";
  EXPECT_EQ(log.Errors(), std::vector<int>{CaptureWindowClosed});
  EXPECT_TRUE(capturer.Stop());
}

TEST_F(X11WindowTest, LostServerIsReportedOnce) {
  const Window window = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "lost");
  scene_->Sync();
  XCompositeCapturer capturer;
  ASSERT_TRUE(capturer.Init(WindowParams(window)));
  FrameLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, milliseconds(5000)));
  scene_.reset();  // its connection would not survive the server either
  server_.Stop();
  ASSERT_TRUE(log.WaitForErrors(1, milliseconds(3000)));
  // Losing the server has a different code from closing the window, so a caller can tell the two
  // apart.
  EXPECT_EQ(log.Errors(), std::vector<int>{CaptureFailed});
  EXPECT_TRUE(capturer.Stop());
}

TEST_F(X11WindowTest, RefusesWhatIsNotAShownWindow) {
  const Window shown = scene_->AddTitledBlock(100, 100, 200, 100, kGreen, "shown");
  const Window hidden = XCreateSimpleWindow(X(), DefaultRootWindow(X()), 0, 0, 40, 40, 0, 0, 0);
  // Cutting odd sizes down to even ones, as in the test above, would leave nothing of a 1 x 1
  // window.
  const Window tiny = scene_->AddTitledBlock(400, 400, 1, 1, kGreen, "tiny");
  scene_->Sync();
  struct Case {
    const char* what;
    CaptureParams params;
  };
  // The window itself is valid, so the mode alone must cause the refusal.
  CaptureParams fullScreen = WindowParams(shown);
  fullScreen.mode = FullScreen;
  const Case cases[] = {
      {"no window", WindowParams(None)},
      {"another mode", fullScreen},
      {"a window that does not exist", WindowParams(0x7fffff0)},
      {"an unmapped window", WindowParams(hidden)},
      {"a 1 x 1 window", WindowParams(tiny)},
      {"the root window", WindowParams(DefaultRootWindow(X()))},
  };
  for (const Case& c : cases) {
    // A new capturer for each case keeps one refusal from influencing the next.
    XCompositeCapturer capturer;
    EXPECT_FALSE(capturer.Init(c.params)) << c.what;
    EXPECT_FALSE(capturer.initialized) << c.what;
    EXPECT_FALSE(capturer.Start()) << c.what;
  }
  EXPECT_TRUE(CaptureWindowImage(WindowHandle{hidden}).IsNull());
  XCompositeCapturer capturer;
  // Asking about bad window ids raises X protocol errors. A valid window must still be accepted
  // afterwards.
  EXPECT_TRUE(capturer.Init(WindowParams(shown))) << "the server still answers";
  XDestroyWindow(X(), hidden);
}

TEST(X11WindowNoServerTest, NothingWithoutADisplay) {
  ScopedDisplay none(":77777");
  EXPECT_FALSE(WindowCaptureAvailable());
  EXPECT_TRUE(ListTopLevelWindows().empty());
  EXPECT_TRUE(FindWindowByTitle("").IsNull());
  XCompositeCapturer capturer;
  EXPECT_FALSE(capturer.Probe(MonitorHandle{}));
  // The id is arbitrary, as there is no server that could know it.
  EXPECT_FALSE(capturer.Init(WindowParams(0x400001)));
}

// ---- letterboxing ----

TEST(LetterboxTest, FitsTheShapeCentred) {
  struct Case {
    int sourceWidth, sourceHeight, frameWidth, frameHeight;
    ScreenRect expected;
  };
  // 400 x 100 is scaled by 0.5 to 200 x 50, with (100 - 50) / 2 = 25 rows above. 1000 x 1 would be
  // 0.2 rows high, is raised to 1 and starts at 99 / 2 = 49, rounded down. Smaller sources are
  // enlarged, and an empty source gives an empty rectangle.
  const Case cases[] = {
      {200, 100, 200, 100, {0, 0, 200, 100}},
      {400, 100, 200, 100, {0, 25, 200, 75}},
      {100, 100, 200, 100, {50, 0, 150, 100}},
      {100, 50, 200, 100, {0, 0, 200, 100}},
      {1000, 1, 200, 100, {0, 49, 200, 50}},  // never thinner than a pixel
      {1, 1000, 200, 100, {99, 0, 100, 100}},
      {0, 100, 200, 100, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const ScreenRect rect = LetterboxRect(c.sourceWidth, c.sourceHeight, c.frameWidth, c.frameHeight);
    EXPECT_EQ(rect.left, c.expected.left) << c.sourceWidth << "x" << c.sourceHeight;
    EXPECT_EQ(rect.top, c.expected.top) << c.sourceWidth << "x" << c.sourceHeight;
    EXPECT_EQ(rect.right, c.expected.right) << c.sourceWidth << "x" << c.sourceHeight;
    EXPECT_EQ(rect.bottom, c.expected.bottom) << c.sourceWidth << "x" << c.sourceHeight;
  }
}

TEST(LetterboxTest, ScalesWithBlackOpaqueBars) {
  // 4 x 2: left half white, right half blue; into 4 x 4: rows 1 and 2.
  std::vector<uint8_t> source(4 * 2 * 4);
  for (int i = 0; i < 8; ++i) {
    const bool left = i % 4 < 2;
    // The bytes are blue, green, red, alpha. The odd alpha of 0x12 lets the test see that the
    // scaler writes 0xff and does not copy the source's value.
    const uint8_t pixel[4] = {0xff, uint8_t(left ? 0xff : 0), uint8_t(left ? 0xff : 0), 0x12};
    std::copy(pixel, pixel + 4, source.begin() + i * 4);
  }
  // Filled with a value that is neither black nor opaque, so a bar the scaler left unwritten would
  // fail the checks.
  std::vector<uint8_t> frame(4 * 4 * 4, 0x55);
  ScaleLetterboxed(source.data(), 4, 2, frame.data(), 4, 4);
  // 4 x 2 fits into 4 x 4 at its own size, which leaves one row over at the top and one at the
  // bottom: rows 0 and 3 are bars.
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(PixelAt(frame, 4, x, 0), kBlack);
    EXPECT_EQ(PixelAt(frame, 4, x, 3), kBlack);
    EXPECT_EQ(frame[(0 * 4 + x) * 4 + 3], 0xff) << "opaque bars";
    EXPECT_EQ(frame[(1 * 4 + x) * 4 + 3], 0xff) << "opaque picture";
  }
  // Opposite corners of the picture, so both halves and both of its rows are touched.
  EXPECT_EQ(PixelAt(frame, 4, 0, 1), kWhite);
  EXPECT_EQ(PixelAt(frame, 4, 3, 2), kBlue);
}

}  // namespace
