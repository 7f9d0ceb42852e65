// The shared-memory capturer grabbing only what changed: for scenes drawn
// with Xlib on the test desktop, every delivered picture must equal the
// screen, every change from one picture to the next must lie in the
// rectangles the frame names, and a still screen must name none.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <functional>
#include <memory>

#include "capture/framedamage.h"
#include "capture/x11/ximagearea.h"
#include "capture/x11/xshmcapturer.h"
#include "damagelog.h"
#include "x11testsupport.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFrameDeadline(5000);
constexpr int kSteps = 6;

// A 16 x 16 yellow pointer with its hot spot at (5, 7).
constexpr int kCursorSize = 16;
constexpr int kHotX = 5;
constexpr int kHotY = 7;
constexpr int kPointerX = 420;
constexpr int kPointerY = 310;

CaptureParams TrackedParams(const ScreenRect& region, bool recordMouse = true) {
  CaptureParams params;
  params.mode = Region;
  params.region = region;
  params.frameRate = 30;
  params.recordMouse = recordMouse;
  return params;
}

// What the test draws with: the scene's connection, a full-screen grey
// window and a GC on it.
struct Canvas {
  Display* display;
  Window window;
  GC gc;

  void Fill(int x, int y, int width, int height, uint32_t rgb) const {
    XSetForeground(display, gc, rgb);  // 24-bit TrueColor: the pixel is the colour
    XFillRectangle(display, window, gc, x, y, width, height);
  }
};

// Root-window pointer position after step `step` of a scene.
struct Pointer {
  int x = kPointerX;
  int y = kPointerY;
};

struct SceneCase {
  const char* name;
  // Drawn once before capture starts.
  std::function<void(const Canvas&)> prepare;
  // One change; may move the pointer (returns where it is).
  std::function<Pointer(const Canvas&, TestScene&, int step)> step;
};

Pointer Still(const Canvas&, TestScene&, int) { return {}; }

// A 60 x 40 red block moving right and down, across the pointer.
Pointer MoveBlock(const Canvas& canvas, TestScene&, int step) {
  if (step > 0) canvas.Fill(380 + 15 * (step - 1), 280 + 5 * (step - 1), 60, 40, kGrey);
  canvas.Fill(380 + 15 * step, 280 + 5 * step, 60, 40, kRed);
  return {};
}

// Horizontal stripes in (300, 200)-(800, 600), scrolled up 10 pixels a step
// with a new stripe coming in at the bottom.
void DrawStripes(const Canvas& canvas) {
  for (int y = 200; y < 600; y += 10) canvas.Fill(300, y, 500, 10, (y / 10) % 2 ? kWhite : kBlue);
}
Pointer Scroll(const Canvas& canvas, TestScene&, int step) {
  XCopyArea(canvas.display, canvas.window, canvas.window, canvas.gc, 300, 210, 500, 390, 300, 200);
  canvas.Fill(300, 590, 500, 10, step % 2 ? kGreen : kYellow);
  return {};
}

Pointer FillScreen(const Canvas& canvas, TestScene&, int step) {
  canvas.Fill(0, 0, 1920, 1080, step % 2 ? kBlue : kGreen);
  canvas.Fill(200 + 40 * step, 150, 30, 30, kRed);
  return {};
}

// Thirty 4 x 4 squares spread over the screen: more rectangles than are
// grabbed one by one.
Pointer Scatter(const Canvas& canvas, TestScene&, int step) {
  for (int i = 0; i < 30; ++i) {
    const int x = (i * 397 + step * 131) % 1900;
    const int y = (i * 211 + step * 71) % 1060;
    canvas.Fill(x, y, 4, 4, (i + step) % 2 ? kWhite : kRed);
  }
  return {};
}

// The pointer wanders, leaving the region on the fourth step.
Pointer MovePointer(const Canvas&, TestScene& scene, int step) {
  const Pointer positions[] = {{450, 330}, {452, 331}, {700, 500}, {60, 20}, {898, 648}, {1500, 900}};
  const Pointer pointer = positions[step % 6];
  scene.WarpPointer(pointer.x, pointer.y);
  return pointer;
}

const SceneCase kScenes[] = {
    {"MovingBlock", nullptr, MoveBlock},
    {"Scroll", DrawStripes, Scroll},
    {"FullScreenFill", nullptr, FillScreen},
    {"Nothing", nullptr, Still},
    {"Scattered", nullptr, Scatter},
    {"Pointer", nullptr, MovePointer},
};

struct AreaCase {
  const char* name;
  ScreenRect region;
};

const AreaCase kAreas[] = {
    {"FullScreen", {0, 0, 1920, 1080}},
    {"Region", {100, 50, 900, 650}},
};

void PrintTo(const SceneCase& scene, std::ostream* out) { *out << scene.name; }
void PrintTo(const AreaCase& area, std::ostream* out) { *out << area.name; }

// Compares the delivered picture with XGetImage of the same rectangle,
// except where the pointer is drawn.
testing::AssertionResult MatchesScreen(Display* display, const ScreenRect& region, const Pointer& pointer,
                                       const std::vector<uint8_t>& pixels, int width, int height) {
  if (width != RectWidth(region) || height != RectHeight(region)) return testing::AssertionFailure() << "frame size";
  XImage* image = XGetImage(display, DefaultRootWindow(display), region.left, region.top, width, height, AllPlanes,
                            ZPixmap);
  if (image == nullptr || !IsBgrxImage(image)) return testing::AssertionFailure() << "XGetImage failed";
  const int pointerLeft = pointer.x - kHotX - region.left;
  const int pointerTop = pointer.y - kHotY - region.top;
  int mismatches = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(image->bytes_per_line) * y;
    for (int x = 0; x < width; ++x) {
      if (x >= pointerLeft && x < pointerLeft + kCursorSize && y >= pointerTop && y < pointerTop + kCursorSize) continue;
      const uint32_t screen = PixelAt(row, width, x, 0);
      const uint32_t delivered = PixelAt(pixels, width, x, y);
      if (screen == delivered) continue;
      if (mismatches++ == 0) {
        first = std::to_string(x) + "," + std::to_string(y) + ": screen " + std::to_string(screen) + ", frame " +
                std::to_string(delivered);
      }
    }
  }
  DestroyXImage(image);
  if (mismatches == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << mismatches << " pixels differ from the screen, first at " << first;
}

class X11DamageSceneTest : public testing::TestWithParam<std::tuple<SceneCase, AreaCase>> {};

TEST_P(X11DamageSceneTest, FramesMatchTheScreenAndNameEveryChange) {
  const SceneCase& sceneCase = std::get<0>(GetParam());
  const ScreenRect region = std::get<1>(GetParam()).region;
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen()) << "no X display";
  Display* display = scene.GetDisplay();
  const Window background = scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.SetBlockCursor(background, kYellow, kCursorSize, kHotX, kHotY);
  const Canvas canvas{display, background, XCreateGC(display, background, 0, nullptr)};
  Pointer pointer;
  scene.WarpPointer(pointer.x, pointer.y);
  scene.Sync();
  if (sceneCase.prepare) sceneCase.prepare(canvas);
  scene.Sync();

  XShmCapturer capturer;
  ASSERT_TRUE(capturer.Init(TrackedParams(region)));
  DamageLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(1, kFrameDeadline)) << "no first frame";
  for (int step = 0; step < kSteps; ++step) {
    pointer = sceneCase.step(canvas, scene, step);
    scene.Sync();
    const int64_t drawn = av_gettime_relative();
    size_t index = 0;
    ASSERT_TRUE(log.WaitForFrameAfter(drawn, kFrameDeadline, &index)) << "no frame after step " << step;
    // The scene holds still now: every later frame shows the same.
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
    EXPECT_TRUE(MatchesScreen(display, region, pointer, pixels, width, height)) << "step " << step;
    ASSERT_TRUE(log.WaitForFrames(index + 3, kFrameDeadline)) << "no frames after step " << step;
    const std::vector<DamageRecord> records = log.Records();
    for (size_t i = index + 1; i < records.size(); ++i) {
      EXPECT_FALSE(records[i].whole) << "step " << step << ", frame " << i << " of a still screen is whole";
      EXPECT_TRUE(records[i].rects.empty()) << "step " << step << ", frame " << i << " of a still screen names "
                                            << records[i].rects.size() << " rectangles";
    }
  }
  capturer.Stop();
  XFreeGC(display, canvas.gc);

  const std::vector<DamageRecord> records = log.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records[0].whole) << "the first frame must be whole";
  for (size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(records[i].hasDamage) << "frame " << i << " has no damage";
  for (const std::string& fault : log.Faults()) ADD_FAILURE() << fault;
  size_t partial = 0;
  for (const DamageRecord& record : records) partial += !record.whole && !record.rects.empty();
  std::printf("%s: %zu frames, %zu with changed rectangles\n", sceneCase.name, records.size(), partial);
}

INSTANTIATE_TEST_SUITE_P(Scenes, X11DamageSceneTest, testing::Combine(testing::ValuesIn(kScenes), testing::ValuesIn(kAreas)),
                         [](const testing::TestParamInfo<std::tuple<SceneCase, AreaCase>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- when frames say nothing ----

struct UntrackedCase {
  const char* name;
  ScreenRect region;
  bool trackChanges;
  bool expectDamage;
};

const UntrackedCase kUntrackedCases[] = {
    {"Tracked", {0, 0, 320, 240}, true, true},
    {"SwitchedOff", {0, 0, 320, 240}, false, false},
    {"PastTheScreenEdge", {1800, 950, 2100, 1250}, true, false},
};

void PrintTo(const UntrackedCase& untracked, std::ostream* out) { *out << untracked.name; }

class X11DamageSwitchTest : public testing::TestWithParam<UntrackedCase> {};

TEST_P(X11DamageSwitchTest, FramesCarryDamageOnlyWhenTracked) {
  const UntrackedCase& untracked = GetParam();
  CaptureParams params = TrackedParams(untracked.region, false);
  params.trackChanges = untracked.trackChanges;
  XShmCapturer capturer;
  ASSERT_TRUE(capturer.Init(params));
  DamageLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, kFrameDeadline));
  capturer.Stop();
  for (const DamageRecord& record : log.Records()) EXPECT_EQ(record.hasDamage, untracked.expectDamage);
}

INSTANTIATE_TEST_SUITE_P(Switch, X11DamageSwitchTest, testing::ValuesIn(kUntrackedCases),
                         [](const testing::TestParamInfo<UntrackedCase>& info) { return info.param.name; });

// ---- recovery ----

// The server dies and comes back: the first frame from the new server is
// whole, and changes on it are tracked again (the damage object is made
// anew on the new connection).
TEST(X11DamageRecoveryTest, FirstFrameAfterRecoveryIsWholeAndTrackingResumes) {
  PrivateXServer server;
  ASSERT_TRUE(server.Start({"-br"}));
  ScopedDisplay scoped(server.Name());
  XShmCapturer capturer;
  ASSERT_TRUE(capturer.Init(TrackedParams({0, 0, 320, 240}, false)));
  DamageLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, kFrameDeadline));
  server.Stop();
  ASSERT_TRUE(log.WaitForErrors(1, kFrameDeadline)) << "no error reported after three failed attempts";
  const size_t framesWhileDown = log.FrameCount();
  ASSERT_TRUE(server.Start({"-wr"}));
  ASSERT_TRUE(log.WaitForFrames(framesWhileDown + 2, kFrameDeadline)) << "capture did not resume";

  TestScene scene(server.Name());
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(10, 20, 50, 40, kRed);
  scene.Sync();
  const int64_t drawn = av_gettime_relative();
  size_t index = 0;
  ASSERT_TRUE(log.WaitForFrameAfter(drawn, kFrameDeadline, &index));
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = log.LastPixels(&width, &height);
  capturer.Stop();

  const std::vector<DamageRecord> records = log.Records();
  EXPECT_TRUE(records[0].whole);
  EXPECT_FALSE(records[1].whole);
  EXPECT_TRUE(records[framesWhileDown].whole) << "the first frame after the recovery must be whole";
  EXPECT_FALSE(records[framesWhileDown + 1].whole);
  // The block was drawn after frame framesWhileDown + 1 and before frame
  // `index` was taken; a frame in between (or `index` itself) names it.
  bool named = false;
  for (size_t i = framesWhileDown + 2; i <= index; ++i) {
    EXPECT_FALSE(records[i].whole) << "frame " << i;
    for (const ScreenRect& rect : records[i].rects) {
      named = named || (rect.left <= 10 && rect.top <= 20 && rect.right >= 60 && rect.bottom >= 60);
    }
  }
  EXPECT_TRUE(named) << "the new block must be named";
  EXPECT_EQ(PixelAt(pixels, width, 10, 20), kRed);
  EXPECT_EQ(PixelAt(pixels, width, 59, 59), kRed);
  EXPECT_EQ(PixelAt(pixels, width, 60, 59), kWhite);
  for (const std::string& fault : log.Faults()) ADD_FAILURE() << fault;
}

// ---- the pointer's effects ----

// A click ring is part of the picture while it grows and fades: every frame
// of it names where it changed (and nothing changes outside what a frame
// names, also when the ring is taken away), and once it is gone a still
// screen names nothing again.
TEST(X11DamageEffectsTest, ClickRingsAreNamedWhileTheyAnimate) {
  const ScreenRect region{100, 50, 900, 650};
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen()) << "no X display";
  const Window background = scene.AddBlock(0, 0, 1920, 1080, kGrey);
  scene.SetBlockCursor(background, kYellow, kCursorSize, kHotX, kHotY);
  scene.WarpPointer(kPointerX, kPointerY);
  scene.Sync();

  XShmCapturer capturer;
  CaptureParams params = TrackedParams(region);
  params.highlightPointer = true;
  params.showClicks = true;
  ASSERT_TRUE(capturer.Init(params));
  DamageLog log;
  log.Attach(capturer);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(log.WaitForFrames(3, kFrameDeadline)) << "no first frames";
  const int64_t clicked = av_gettime_relative();
  ASSERT_EQ(RunOnDisplay(DisplayString(scene.GetDisplay()), "xdotool click 1"), 0);
  size_t index = 0;
  ASSERT_TRUE(log.WaitForFrameAfter(clicked, kFrameDeadline, &index));
  // The ring lasts 0.3 s; 30 frames a second.
  ASSERT_TRUE(log.WaitForFrames(index + 25, kFrameDeadline));
  capturer.Stop();

  const std::vector<DamageRecord> records = log.Records();
  size_t animated = 0;
  std::string named;  // frame: rectangles, for the messages
  for (size_t i = index; i < records.size(); ++i) {
    named += " " + std::to_string(i) + ":" + std::to_string(records[i].rects.size());
    EXPECT_FALSE(records[i].whole) << "frame " << i;
    bool aroundThePointer = false;
    for (const ScreenRect& rect : records[i].rects) {
      aroundThePointer = aroundThePointer || (rect.left <= kPointerX - region.left - 8 &&
                                              rect.right >= kPointerX - region.left + 8 &&
                                              rect.top <= kPointerY - region.top - 8 &&
                                              rect.bottom >= kPointerY - region.top + 8);
    }
    if (!records[i].rects.empty()) {
      EXPECT_TRUE(aroundThePointer) << "frame " << i << " names no rectangle around the press";
      ++animated;
    }
  }
  EXPECT_GE(animated, 6u) << "a ring changes about 9 frames at 30 fps;" << named;
  EXPECT_LE(animated, 14u) << "a ring is gone after about 0.3 s;" << named;
  for (size_t i = records.size() - 5; i < records.size(); ++i) {
    EXPECT_TRUE(records[i].rects.empty()) << "frame " << i << " of a still screen, the ring gone, names "
                                          << records[i].rects.size() << " rectangles;" << named;
  }
  for (const std::string& fault : log.Faults()) ADD_FAILURE() << fault;
}

}  // namespace
