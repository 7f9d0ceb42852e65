// The desktop duplication capturer against scripted doubles of Direct3D 11
// and DXGI (dxgidoubles.h): what Wine cannot show, since its
// DuplicateOutput answers E_NOTIMPL. The capturer's own code runs
// unchanged; only D3D11CreateDevice and CreateDXGIFactory1 are the
// doubles'.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturerfactory.h"
#include "capture/win/dxgicapturer.h"
#include "capture/win/gdicapturer.h"
#include "capture/win/scrgbconverter.h"
#include "capture/win/sdrwhitelevel.h"
#include "dxgidoubles.h"
#include "support/framelog.h"
#include "support/logcapture.h"

namespace {

using dxgidouble::Calls;
using dxgidouble::Event;
using dxgidouble::Frame;
using dxgidouble::Journal;
using dxgidouble::Pixel;
using std::chrono::milliseconds;

constexpr double kFrameRate = 50;
constexpr int64_t kInterval = 20000;  // microseconds at kFrameRate

HMONITOR PrimaryHmonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

// One adapter with one output of width x height at (left, top), showing
// the real primary monitor's handle.
dxgidouble::World OneOutput(int left, int top, UINT width, UINT height, std::vector<Frame> frames) {
  dxgidouble::Output output;
  output.monitor = PrimaryHmonitor();
  output.desktop = RECT{left, top, left + static_cast<LONG>(width), top + static_cast<LONG>(height)};
  output.width = width;
  output.height = height;
  output.frames = std::move(frames);
  dxgidouble::World world;
  world.adapters.push_back(dxgidouble::Adapter{L"Double adapter", {output}});
  return world;
}

Frame Picture(uint32_t number) {
  Frame frame;
  frame.picture = number;
  return frame;
}

Frame Failure(HRESULT result) {
  Frame frame;
  frame.result = result;
  return frame;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

std::string FaultText(const Journal& journal) {
  std::string text;
  for (const std::string& fault : journal.faults) text += "\n  " + fault;
  return text;
}

// Polls until `done` holds; false after the deadline.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// AcquireNextFrame calls that timed out: the script is used up after as
// many as it holds itself.
size_t TimeOuts(const Journal& journal) {
  size_t count = 0;
  for (const Event& event : Calls(journal, "AcquireNextFrame")) count += event.result == DXGI_ERROR_WAIT_TIMEOUT;
  return count;
}

size_t ScriptedTimeOuts(const std::vector<Frame>& frames) {
  size_t count = 0;
  for (const Frame& frame : frames) count += frame.result == DXGI_ERROR_WAIT_TIMEOUT;
  return count;
}

CaptureParams FullScreenParams(bool recordMouse = false) {
  CaptureParams params;
  params.mode = FullScreen;
  params.frameRate = kFrameRate;
  params.recordMouse = recordMouse;
  return params;
}

// Runs a started capturer until the script's frames are used up and two
// more frames came, then stops it.
void RunThroughScript(DXGICapturer& capturer, FrameLog& frames, const std::vector<Frame>& script) {
  ASSERT_TRUE(capturer.Start());
  const size_t ownTimeOuts = ScriptedTimeOuts(script);
  const bool usedUp = WaitUntil([&] { return TimeOuts(dxgidouble::Read()) > ownTimeOuts; }, milliseconds(10000));
  const size_t delivered = frames.FrameCount();
  const bool more = usedUp && frames.WaitForFrames(delivered + 2, milliseconds(5000));
  capturer.Stop();
  ASSERT_TRUE(usedUp) << "the capturer did not get through the script within 10 s";
  ASSERT_TRUE(more) << "no frames after the script";
}

// Every frame acquired is released before the next is acquired and before
// its duplication goes; nothing is left alive.
void ExpectPairedAndReleased(const Journal& journal) {
  EXPECT_TRUE(journal.faults.empty()) << FaultText(journal);
  int held = 0;
  for (const Event& event : journal.events) {
    if (event.call == "AcquireNextFrame" && SUCCEEDED(event.result)) {
      EXPECT_EQ(held, 0) << "a frame acquired while one is held";
      ++held;
    } else if (event.call == "ReleaseFrame") {
      EXPECT_EQ(held, 1) << "a release without a frame";
      held = 0;
    } else if (event.call == "DuplicateOutput") {
      EXPECT_EQ(held, 0) << "a new duplication while a frame of the old one is held";
    }
  }
  EXPECT_EQ(held, 0) << "the last frame was not released";
  EXPECT_EQ(journal.liveObjects, 0) << "doubles left unreleased";
}

// ---- acquire and release ----

struct PairingCase {
  const char* name;
  std::vector<Frame> frames;
  uint32_t lastPicture;
};

void PrintTo(const PairingCase& pairing, std::ostream* out) { *out << pairing.name; }

Frame PointerOnly() {
  Frame frame;
  frame.pointerReport = true;
  frame.pointerAt = POINT{3, 4};
  return frame;
}

const PairingCase kPairingCases[] = {
    {"Frames", {Picture(1), Picture(2), PointerOnly(), Picture(3)}, 3},
    {"TimeOuts", {Picture(1), Failure(DXGI_ERROR_WAIT_TIMEOUT), Failure(DXGI_ERROR_WAIT_TIMEOUT), Picture(2)}, 2},
    {"AccessLost", {Picture(1), Failure(DXGI_ERROR_ACCESS_LOST), Picture(2)}, 2},
    {"AccessDenied", {Picture(1), Failure(E_ACCESSDENIED), Picture(2)}, 2},
    {"Unsupported", {Picture(1), Failure(DXGI_ERROR_UNSUPPORTED), Picture(2)}, 2},
    {"LostTwice", {Picture(1), Failure(DXGI_ERROR_ACCESS_LOST), Picture(2), Failure(DXGI_ERROR_ACCESS_LOST),
                   PointerOnly(), Picture(4)}, 4},
};

class PairingTest : public testing::TestWithParam<PairingCase> {};

TEST_P(PairingTest, EveryAcquiredFrameIsReleasedOnce) {
  const PairingCase& pairing = GetParam();
  dxgidouble::Install(OneOutput(0, 0, 64, 48, pairing.frames));
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(FullScreenParams(true)));
    FrameLog frames;
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, pairing.frames);
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> pixels = frames.LastPixels(&width, &height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    EXPECT_EQ(PixelAt(pixels, width, 5, 6), Pixel(pairing.lastPicture, 5, 6) & 0xffffff);
    EXPECT_TRUE(frames.Errors().empty()) << "a moment's failure is no failure of the recording";
  }
  ExpectPairedAndReleased(dxgidouble::Read());
}

INSTANTIATE_TEST_SUITE_P(Scripts, PairingTest, testing::ValuesIn(kPairingCases),
                         [](const testing::TestParamInfo<PairingCase>& info) { return info.param.name; });

// ---- the picture, row by row through a padded pitch ----

struct PictureCase {
  const char* name;
  UINT rowPadding;
  int mode;
  ScreenRect region;  // Region mode: desktop coordinates
  bool captureImage;  // through CaptureImage instead of the capture thread
};

void PrintTo(const PictureCase& picture, std::ostream* out) { *out << picture.name; }

// The output: 72 x 40 at (100, 50).
constexpr int kLeft = 100;
constexpr int kTop = 50;
constexpr UINT kWidth = 72;
constexpr UINT kHeight = 40;

const PictureCase kPictureCases[] = {
    {"FullScreenNoPadding", 0, FullScreen, {}, false},
    {"FullScreenPadded", 64, FullScreen, {}, false},
    {"FullScreenOddPadding", 12, FullScreen, {}, false},
    {"RegionInside", 256, Region, {110, 55, 150, 85}, false},
    {"RegionPastBottomRight", 64, Region, {150, 70, 190, 100}, false},
    {"RegionPastTopLeft", 64, Region, {90, 40, 130, 70}, false},
    {"CaptureImage", 64, FullScreen, {}, true},
};

class PictureTest : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureTest, EveryPixelComesFromItsPlace) {
  const PictureCase& picture = GetParam();
  const std::vector<Frame> script = {Picture(9), Picture(10)};
  dxgidouble::World world = OneOutput(kLeft, kTop, kWidth, kHeight, script);
  world.rowPadding = picture.rowPadding;
  dxgidouble::Install(world);
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  ScreenRect shown{kLeft, kTop, kLeft + static_cast<int>(kWidth), kTop + static_cast<int>(kHeight)};
  {
    DXGICapturer capturer;
    if (picture.captureImage) {
      StillImage image = capturer.CaptureImage(MonitorHandle{});
      ASSERT_FALSE(image.IsNull());
      width = image.width;
      height = image.height;
      pixels = std::move(image.pixels);
    } else {
      CaptureParams params = FullScreenParams();
      params.mode = picture.mode;
      if (picture.mode == Region) {
        params.region = picture.region;
        shown = picture.region;
      }
      ASSERT_TRUE(capturer.Init(params));
      EXPECT_EQ(RectWidth(capturer.captureRect), RectWidth(shown));
      EXPECT_EQ(RectHeight(capturer.captureRect), RectHeight(shown));
      FrameLog frames;
      frames.Attach(capturer);
      RunThroughScript(capturer, frames, script);
      pixels = frames.LastPixels(&width, &height);
    }
  }
  ASSERT_EQ(width, RectWidth(shown));
  ASSERT_EQ(height, RectHeight(shown));
  // CaptureImage skips the first image after the duplication was made.
  const uint32_t number = 10;
  int wrong = 0;
  for (int y = 0; y < height && wrong < 5; ++y) {
    for (int x = 0; x < width && wrong < 5; ++x) {
      const int desktopX = shown.left + x;
      const int desktopY = shown.top + y;
      const bool onOutput = desktopX >= kLeft && desktopX < kLeft + static_cast<int>(kWidth) && desktopY >= kTop &&
                            desktopY < kTop + static_cast<int>(kHeight);
      const uint32_t expected = onOutput ? Pixel(number, desktopX - kLeft, desktopY - kTop) & 0xffffff : 0;
      const uint32_t got = PixelAt(pixels, width, x, y);
      if (got != expected) {
        ++wrong;
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << Hex(got) << ", not " << Hex(expected);
      }
    }
  }
  ExpectPairedAndReleased(dxgidouble::Read());
}

INSTANTIATE_TEST_SUITE_P(Pitches, PictureTest, testing::ValuesIn(kPictureCases),
                         [](const testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

// ---- the pointer, for each kind of shape ----

constexpr uint32_t kShapeRed = 0xffff0000;

dxgidouble::PointerShape ColourShape() {
  dxgidouble::PointerShape shape;
  shape.type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
  shape.width = 4;
  shape.height = 4;
  shape.pitch = 4 * 4 + 8;  // rows with padding of their own
  shape.bits.assign(shape.pitch * shape.height, 0);
  for (UINT y = 0; y < shape.height; ++y) {
    for (UINT x = 0; x < shape.width; ++x) std::memcpy(&shape.bits[y * shape.pitch + x * 4], &kShapeRed, 4);
  }
  return shape;
}

// Left half: mask 0, blue replaces; right half: mask 0xFF, white XORs.
dxgidouble::PointerShape MaskedShape() {
  dxgidouble::PointerShape shape;
  shape.type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR;
  shape.width = 4;
  shape.height = 4;
  shape.pitch = 16;
  shape.bits.assign(shape.pitch * shape.height, 0);
  for (UINT y = 0; y < shape.height; ++y) {
    for (UINT x = 0; x < shape.width; ++x) {
      const uint32_t word = x < 2 ? 0x000000ffu : 0xffffffffu;
      std::memcpy(&shape.bits[y * shape.pitch + x * 4], &word, 4);
    }
  }
  return shape;
}

// 8 x 4: AND 0x0f and XOR 0x33 in every row (columns 0-1 black, 2-3 white,
// 4-5 unchanged, 6-7 inverted).
dxgidouble::PointerShape MonochromeShape() {
  dxgidouble::PointerShape shape;
  shape.type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  shape.width = 8;
  shape.height = 8;
  shape.pitch = 4;  // DWORD-aligned rows, as Windows gives them
  shape.bits.assign(shape.pitch * shape.height, 0);
  for (UINT y = 0; y < 4; ++y) {
    shape.bits[y * shape.pitch] = 0x0f;
    shape.bits[(y + 4) * shape.pitch] = 0x33;
  }
  return shape;
}

// What each shape makes of the picture's pixel under its column `x`.
uint32_t ExpectedUnderShape(UINT type, int x, uint32_t under) {
  switch (type) {
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR:
      return kShapeRed & 0xffffff;
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR:
      return x < 2 ? 0x0000ff : under ^ 0xffffff;
    default:
      if (x < 2) return 0x000000;
      if (x < 4) return 0xffffff;
      if (x < 6) return under;
      return under ^ 0xffffff;
  }
}

struct PointerCase {
  const char* name;
  dxgidouble::PointerShape (*shape)();
};

void PrintTo(const PointerCase& pointer, std::ostream* out) { *out << pointer.name; }

const PointerCase kPointerCases[] = {
    {"Monochrome", &MonochromeShape},
    {"Colour", &ColourShape},
    {"MaskedColour", &MaskedShape},
};

class PointerTest : public testing::TestWithParam<PointerCase> {};

// The shape comes with the first picture at (10, 8) of the output; then the
// pointer alone moves to (30, 20): the picture is restored where it was.
TEST_P(PointerTest, ShapeIsDrawnWhereThePointerIs) {
  const dxgidouble::PointerShape shape = GetParam().shape();
  Frame first = Picture(5);
  first.pointerReport = true;
  first.pointerAt = POINT{10, 8};
  first.shape = 0;
  Frame moved;
  moved.pointerReport = true;
  moved.pointerAt = POINT{30, 20};
  const std::vector<Frame> script = {first, moved};
  dxgidouble::World world = OneOutput(kLeft, kTop, kWidth, kHeight, script);
  world.shapes.push_back(shape);
  dxgidouble::Install(world);
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(FullScreenParams(true)));
    FrameLog frames;
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, script);
    pixels = frames.LastPixels(&width, &height);
  }
  ASSERT_EQ(width, static_cast<int>(kWidth));
  const int rows = static_cast<int>(shape.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME ? shape.height / 2
                                                                                              : shape.height);
  int wrong = 0;
  for (int y = 0; y < height && wrong < 5; ++y) {
    for (int x = 0; x < width && wrong < 5; ++x) {
      const uint32_t under = Pixel(5, x, y) & 0xffffff;
      const int column = x - 30;
      const int row = y - 20;
      const bool covered = column >= 0 && column < static_cast<int>(shape.width) && row >= 0 && row < rows;
      const uint32_t expected = covered ? ExpectedUnderShape(shape.type, column, under) : under;
      const uint32_t got = PixelAt(pixels, width, x, y);
      if (got != expected) {
        ++wrong;
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << Hex(got) << ", not " << Hex(expected);
      }
    }
  }
  ExpectPairedAndReleased(dxgidouble::Read());
}

INSTANTIATE_TEST_SUITE_P(Shapes, PointerTest, testing::ValuesIn(kPointerCases),
                         [](const testing::TestParamInfo<PointerCase>& info) { return info.param.name; });

// The highlight is drawn around the pointer's hot spot (the shape's top-left
// here), under its shape, and nowhere farther than its radius.
TEST(PointerEffectsTest, HighlightIsDrawnAroundThePointerUnderItsShape) {
  Frame first = Picture(5);
  first.pointerReport = true;
  first.pointerAt = POINT{30, 20};
  first.shape = 0;
  const std::vector<Frame> script = {first};
  dxgidouble::World world = OneOutput(kLeft, kTop, kWidth, kHeight, script);
  world.shapes.push_back(ColourShape());
  dxgidouble::Install(world);
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  {
    DXGICapturer capturer;
    CaptureParams params = FullScreenParams(true);
    params.highlightPointer = true;
    ASSERT_TRUE(capturer.Init(params));
    FrameLog frames;
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, script);
    pixels = frames.LastPixels(&width, &height);
  }
  ASSERT_EQ(width, static_cast<int>(kWidth));
  for (const POINT& inside : {POINT{42, 20}, POINT{18, 20}, POINT{30, 8}, POINT{38, 30}}) {
    const uint32_t under = Pixel(5, inside.x, inside.y) & 0xffffff;
    const uint32_t got = PixelAt(pixels, width, inside.x, inside.y);
    EXPECT_NE(got, under) << inside.x << "," << inside.y << " is not highlighted";
    EXPECT_GE((got >> 16) & 0xff, (under >> 16) & 0xff) << "yellow adds red";
  }
  for (const POINT& outside : {POINT{66, 20}, POINT{2, 20}, POINT{60, 38}}) {
    EXPECT_EQ(PixelAt(pixels, width, outside.x, outside.y), Pixel(5, outside.x, outside.y) & 0xffffff)
        << outside.x << "," << outside.y;
  }
  EXPECT_EQ(PixelAt(pixels, width, 31, 21), kShapeRed & 0xffffff) << "the shape lies over the highlight";
  ExpectPairedAndReleased(dxgidouble::Read());
}

// ---- a lost duplication, the secure desktop ----

// Time allowed beyond the slots themselves for the capture thread to be
// late on a busy machine; far below the pauses of a fixed wait.
constexpr int64_t kLateness = 150000;

struct RecoveryCase {
  const char* name;
  HRESULT loss;     // what AcquireNextFrame answers after the first picture
  HRESULT refusal;  // what DuplicateOutput then answers, `refusals` times
  int refusals;
};

void PrintTo(const RecoveryCase& recovery, std::ostream* out) { *out << recovery.name; }

const RecoveryCase kRecoveryCases[] = {
    {"AccessLost", DXGI_ERROR_ACCESS_LOST, S_OK, 0},
    {"AcquireDenied", E_ACCESSDENIED, S_OK, 0},
    {"SecureDesktop", DXGI_ERROR_ACCESS_LOST, E_ACCESSDENIED, 5},
    // A UAC prompt the user reads for a while: still no failure.
    {"LongSecureDesktop", DXGI_ERROR_ACCESS_LOST, E_ACCESSDENIED, 60},
    {"ModeChange", DXGI_ERROR_ACCESS_LOST, DXGI_ERROR_UNSUPPORTED, 3},
};

class RecoveryTest : public testing::TestWithParam<RecoveryCase> {};

// The new picture is back within a slot or two of the duplication's
// return; until then the last picture is repeated, and nobody is told of a
// failure.
TEST_P(RecoveryTest, PictureIsBackWithinTwoFramesOfTheDuplication) {
  const RecoveryCase& recovery = GetParam();
  const std::vector<Frame> script = {Picture(1), Failure(DXGI_ERROR_WAIT_TIMEOUT), Failure(recovery.loss), Picture(2)};
  dxgidouble::World world = OneOutput(0, 0, 64, 48, script);
  std::vector<HRESULT>& results = world.adapters[0].outputs[0].duplicateResults;
  results.push_back(S_OK);
  results.insert(results.end(), recovery.refusals, recovery.refusal);
  dxgidouble::Install(world);
  FrameLog frames;
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(FullScreenParams()));
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, script);
  }
  EXPECT_TRUE(frames.Errors().empty());
  const Journal journal = dxgidouble::Read();
  ExpectPairedAndReleased(journal);
  int64_t lostAt = -1;
  int64_t backAt = -1;
  for (const Event& event : Calls(journal, "AcquireNextFrame")) {
    if (lostAt < 0 && event.result == recovery.loss) lostAt = event.at;
    if (backAt < 0 && event.picture == 2) backAt = event.at;
  }
  ASSERT_GE(lostAt, 0);
  ASSERT_GT(backAt, lostAt);
  int refused = 0;
  for (const Event& event : Calls(journal, "DuplicateOutput")) refused += FAILED(event.result);
  EXPECT_EQ(refused, recovery.refusals);
  // The loss's slot, one attempt per slot while refused, the slot of the
  // new duplication's first picture.
  const int64_t allowed = (recovery.refusals + 2) * kInterval + kLateness;
  std::printf("lost to back: %lld us (%d refusals; allowed %lld us)\n", static_cast<long long>(backAt - lostAt),
              refused, static_cast<long long>(allowed));
  EXPECT_LE(backAt - lostAt, allowed);
  int repeats = 0;
  for (const FrameRecord& record : frames.Records()) repeats += record.pts > lostAt && record.pts < backAt;
  if (recovery.refusals >= 5) {
    EXPECT_GE(repeats, 1) << "the last picture is repeated meanwhile";
  }
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = frames.LastPixels(&width, &height);
  EXPECT_EQ(PixelAt(pixels, width, 7, 3), Pixel(2, 7, 3) & 0xffffff);
}

INSTANTIATE_TEST_SUITE_P(Losses, RecoveryTest, testing::ValuesIn(kRecoveryCases),
                         [](const testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

// A duplication that cannot be made again (not the secure desktop) ends
// the capture with one CaptureFailed, after 5 s of the last picture.
TEST(RecoveryFailureTest, DuplicationRefusedForGoodEndsTheCapture) {
  const std::vector<Frame> script = {Picture(3), Failure(DXGI_ERROR_ACCESS_LOST)};
  dxgidouble::World world = OneOutput(0, 0, 64, 48, script);
  std::vector<HRESULT>& results = world.adapters[0].outputs[0].duplicateResults;
  results.push_back(S_OK);
  results.insert(results.end(), 2000, DXGI_ERROR_UNSUPPORTED);
  dxgidouble::Install(world);
  LogCapture log;
  FrameLog frames;
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(FullScreenParams()));
    frames.Attach(capturer);
    ASSERT_TRUE(capturer.Start());
    ASSERT_TRUE(frames.WaitForErrors(1, milliseconds(10000))) << "no failure within 10 s";
    const size_t delivered = frames.FrameCount();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(frames.FrameCount(), delivered) << "frames after the capture ended";
    capturer.Stop();
    EXPECT_EQ(frames.Errors(), std::vector<int>{CaptureFailed});
  }
  const Journal journal = dxgidouble::Read();
  ExpectPairedAndReleased(journal);
  int64_t lostAt = -1;
  for (const Event& event : Calls(journal, "AcquireNextFrame")) {
    if (lostAt < 0 && event.result == DXGI_ERROR_ACCESS_LOST) lostAt = event.at;
  }
  int repeats = 0;
  for (const FrameRecord& record : frames.Records()) repeats += record.pts > lostAt;
  EXPECT_GE(repeats, 10) << "the last picture is repeated while the duplication is tried again";
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "desktop duplication cannot be set up again"));
  EXPECT_LE(log.Count("DuplicateOutput failed"), 1u) << "one failed attempt is logged, not every one";
}

// ---- rotated outputs ----

struct RotationCase {
  const char* name;
  DXGI_MODE_ROTATION rotation;
  int mode;
  ScreenRect region;  // Region mode
};

void PrintTo(const RotationCase& rotation, std::ostream* out) { *out << rotation.name; }

// Where upright pixel (x, y) lies in an image of width x height scanned out
// with the rotation (Microsoft's desktop duplication sample turns its
// dirty rectangles the same way).
POINT ScannedOut(DXGI_MODE_ROTATION rotation, int x, int y, int width, int height) {
  switch (rotation) {
    case DXGI_MODE_ROTATION_ROTATE90:
      return POINT{y, height - 1 - x};
    case DXGI_MODE_ROTATION_ROTATE180:
      return POINT{width - 1 - x, height - 1 - y};
    case DXGI_MODE_ROTATION_ROTATE270:
      return POINT{width - 1 - y, x};
    default:
      return POINT{x, y};
  }
}

const RotationCase kRotationCases[] = {
    {"Identity", DXGI_MODE_ROTATION_IDENTITY, FullScreen, {}},
    {"Rotate90", DXGI_MODE_ROTATION_ROTATE90, FullScreen, {}},
    {"Rotate180", DXGI_MODE_ROTATION_ROTATE180, FullScreen, {}},
    {"Rotate270", DXGI_MODE_ROTATION_ROTATE270, FullScreen, {}},
    // A region of the portrait output reaching past its bottom.
    {"Rotate90Region", DXGI_MODE_ROTATION_ROTATE90, Region, {210, 60, 230, 110}},
    {"Rotate270Region", DXGI_MODE_ROTATION_ROTATE270, Region, {205, 40, 225, 70}},
};

class RotationTest : public testing::TestWithParam<RotationCase> {};

// The output scans out 48 x 32; turned, the desktop shows it upright at
// (200, 50): 32 x 48 for a quarter turn.
TEST_P(RotationTest, PictureIsUprightAndWhole) {
  const RotationCase& rotation = GetParam();
  constexpr int kScanWidth = 48;
  constexpr int kScanHeight = 32;
  const bool turned =
      rotation.rotation == DXGI_MODE_ROTATION_ROTATE90 || rotation.rotation == DXGI_MODE_ROTATION_ROTATE270;
  const int uprightWidth = turned ? kScanHeight : kScanWidth;
  const int uprightHeight = turned ? kScanWidth : kScanHeight;
  const std::vector<Frame> script = {Picture(4)};
  dxgidouble::World world = OneOutput(200, 50, kScanWidth, kScanHeight, script);
  dxgidouble::Output& output = world.adapters[0].outputs[0];
  output.rotation = rotation.rotation;
  output.desktop = RECT{200, 50, 200 + uprightWidth, 50 + uprightHeight};
  world.rowPadding = 32;
  dxgidouble::Install(world);
  ScreenRect shown{200, 50, 200 + uprightWidth, 50 + uprightHeight};
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  {
    DXGICapturer capturer;
    CaptureParams params = FullScreenParams();
    params.mode = rotation.mode;
    if (rotation.mode == Region) {
      params.region = rotation.region;
      shown = rotation.region;
    }
    ASSERT_TRUE(capturer.Init(params));
    EXPECT_EQ(capturer.captureRect.right, shown.right);
    EXPECT_EQ(capturer.captureRect.bottom, shown.bottom);
    FrameLog frames;
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, script);
    pixels = frames.LastPixels(&width, &height);
  }
  ASSERT_EQ(width, RectWidth(shown));
  ASSERT_EQ(height, RectHeight(shown));
  int wrong = 0;
  for (int y = 0; y < height && wrong < 5; ++y) {
    for (int x = 0; x < width && wrong < 5; ++x) {
      const int uprightX = shown.left + x - 200;
      const int uprightY = shown.top + y - 50;
      uint32_t expected = 0;
      if (uprightX >= 0 && uprightX < uprightWidth && uprightY >= 0 && uprightY < uprightHeight) {
        const POINT source = ScannedOut(rotation.rotation, uprightX, uprightY, kScanWidth, kScanHeight);
        expected = Pixel(4, source.x, source.y) & 0xffffff;
      }
      const uint32_t got = PixelAt(pixels, width, x, y);
      if (got != expected) {
        ++wrong;
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << Hex(got) << ", not " << Hex(expected);
      }
    }
  }
  ExpectPairedAndReleased(dxgidouble::Read());
}

INSTANTIATE_TEST_SUITE_P(Rotations, RotationTest, testing::ValuesIn(kRotationCases),
                         [](const testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

// ---- a monitor on another adapter ----

// Adapter 0 drives some other display; the chosen (primary) monitor hangs
// on adapter 1, as on a hybrid laptop's HDMI port or a DisplayLink dock.
dxgidouble::World TwoAdapters(std::vector<Frame> frames) {
  dxgidouble::World world = OneOutput(0, 0, 64, 48, {});
  world.adapters[0].outputs[0].monitor = reinterpret_cast<HMONITOR>(static_cast<intptr_t>(0x5151));
  world.adapters[0].outputs[0].desktop = RECT{-64, 0, 0, 48};
  dxgidouble::World second = OneOutput(0, 0, 64, 48, std::move(frames));
  second.adapters[0].name = L"Second adapter";
  world.adapters.push_back(second.adapters[0]);
  return world;
}

TEST(AdapterTest, DeviceIsMadeOnTheAdapterThatDrivesTheMonitor) {
  const std::vector<Frame> script = {Picture(6)};
  dxgidouble::Install(TwoAdapters(script));
  FrameLog frames;
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(FullScreenParams()));
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, script);
  }
  const Journal journal = dxgidouble::Read();
  ExpectPairedAndReleased(journal);
  const std::vector<Event> devices = Calls(journal, "D3D11CreateDevice");
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.back().adapter, 1);
  EXPECT_EQ(devices.back().driverType, D3D_DRIVER_TYPE_UNKNOWN);
  for (const Event& event : Calls(journal, "DuplicateOutput")) EXPECT_EQ(event.adapter, 1);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> pixels = frames.LastPixels(&width, &height);
  ASSERT_EQ(width, 64);
  EXPECT_EQ(PixelAt(pixels, width, 9, 9), Pixel(6, 9, 9) & 0xffffff);
}

TEST(AdapterTest, FactoryFallsBackToGdiWhereTheMonitorCannotBeDuplicated) {
  dxgidouble::World world = TwoAdapters({Picture(1)});
  world.adapters[1].outputs[0].duplicateResults.assign(4, DXGI_ERROR_UNSUPPORTED);
  dxgidouble::Install(world);
  LogCapture log;
  {
    std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer(MonitorHandle{}));
    EXPECT_NE(dynamic_cast<GdiCapturer*>(capturer.get()), nullptr);
  }
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "DuplicateOutput failed,hr" + std::to_string(int32_t(DXGI_ERROR_UNSUPPORTED))));
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "; GDI captures it"));
  // Where it can, the factory keeps duplication.
  dxgidouble::Install(TwoAdapters({Picture(1)}));
  std::unique_ptr<WindowCapturerInterface> capturer(CreateScreenCapturer(MonitorHandle{}));
  EXPECT_NE(dynamic_cast<DXGICapturer*>(capturer.get()), nullptr);
}

// ---- HDR and wide-colour desktops ----

struct ColourCase {
  const char* name;
  int version;              // the highest IDXGIOutputN
  DXGI_FORMAT native;       // the desktop's own format
  DXGI_COLOR_SPACE_TYPE colorSpace;
  float sdrWhite;           // 0: an SDR desktop
  bool refuseDuplicateOutput1;
  const char* call;         // the duplication call that succeeds
  bool asOnAnSdrDesktop;    // the picture as an SDR desktop shows it (else as the system clips it)
};

constexpr DXGI_COLOR_SPACE_TYPE kSdr = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
constexpr DXGI_COLOR_SPACE_TYPE kHdr = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;

const ColourCase kColourCases[] = {
    {"SdrDesktop", 6, DXGI_FORMAT_B8G8R8A8_UNORM, kSdr, 0, false, "DuplicateOutput1", true},
    {"HdrDesktop", 6, DXGI_FORMAT_R16G16B16A16_FLOAT, kHdr, 2.5f, false, "DuplicateOutput1", true},
    {"HdrDesktopWhiteAt80Nits", 6, DXGI_FORMAT_R16G16B16A16_FLOAT, kHdr, 1.0f, false, "DuplicateOutput1", true},
    {"WideColourSdrDesktop", 6, DXGI_FORMAT_R16G16B16A16_FLOAT, kSdr, 0, false, "DuplicateOutput1", true},
    {"HdrDesktopOnOutput5", 5, DXGI_FORMAT_R16G16B16A16_FLOAT, kHdr, 1.0f, false, "DuplicateOutput1", true},
    {"SystemWithoutOutput5", 1, DXGI_FORMAT_B8G8R8A8_UNORM, kSdr, 0, false, "DuplicateOutput", true},
    // Refused (a process that is not per-monitor DPI aware): the plain
    // call still records, with the system's clipped colours.
    {"DuplicateOutput1Refused", 6, DXGI_FORMAT_R16G16B16A16_FLOAT, kHdr, 2.5f, true, "DuplicateOutput", false},
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourTest : public testing::TestWithParam<ColourCase> {};

// An HDR desktop's SDR content comes out as on an SDR desktop (not
// overexposed, as the plain duplication's clipped image is), every
// channel within one step of it; the other desktops as they are.
TEST_P(ColourTest, PictureHasTheDesktopsColours) {
  const ColourCase& c = GetParam();
  const std::vector<Frame> script = {Picture(9)};
  dxgidouble::World world = OneOutput(0, 0, 64, 48, script);
  dxgidouble::Output& output = world.adapters[0].outputs[0];
  output.version = c.version;
  output.nativeFormat = c.native;
  output.colorSpace = c.colorSpace;
  output.sdrWhite = c.sdrWhite;
  output.refuseDuplicateOutput1 = c.refuseDuplicateOutput1;
  dxgidouble::Install(world);
  SetSdrWhiteLevelSource([&](const std::wstring&) { return c.sdrWhite; });
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  {
    DXGICapturer capturer;
    ASSERT_TRUE(capturer.Init(FullScreenParams()));
    FrameLog frames;
    frames.Attach(capturer);
    RunThroughScript(capturer, frames, script);
    pixels = frames.LastPixels(&width, &height);
  }
  SetSdrWhiteLevelSource(nullptr);
  const Journal journal = dxgidouble::Read();
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  bool succeeded = false;
  for (const Event& event : journal.events) {
    if (event.call == "DuplicateOutput1") {
      EXPECT_EQ(event.formats, (std::vector<DXGI_FORMAT>{DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM}));
    }
    if ((event.call == "DuplicateOutput" || event.call == "DuplicateOutput1") && SUCCEEDED(event.result)) {
      EXPECT_EQ(event.call, c.call);
      succeeded = true;
    }
  }
  EXPECT_TRUE(succeeded);
  int wrong = 0;
  for (int y = 0; y < height && wrong < 5; ++y) {
    for (int x = 0; x < width && wrong < 5; ++x) {
      const uint32_t original = Pixel(9, x, y);
      const uint32_t expected =
          (c.asOnAnSdrDesktop ? original : dxgidouble::ClippedPixel(original, c.sdrWhite)) & 0xffffff;
      const uint32_t got = PixelAt(pixels, width, x, y);
      for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int((got >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 1) {
          ++wrong;
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << Hex(got) << ", not " << Hex(expected);
          break;
        }
      }
    }
  }
  ExpectPairedAndReleased(journal);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ColourTest, testing::ValuesIn(kColourCases),
                         [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// The conversion itself: half floats both ways, and the white level.
TEST(ScRgbConverterTest, HalfFloatsAndTheWhiteLevel) {
  for (const float value : {0.0f, 1.0f, 0.5f, 2.5f, 0.000061035156f, 65504.0f, -1.0f, 0.1f}) {
    EXPECT_NEAR(ScRgbConverter::HalfToFloat(ScRgbConverter::FloatToHalf(value)), value, std::fabs(value) / 1024 + 1e-7)
        << value;
  }
  EXPECT_EQ(ScRgbConverter::FloatToHalf(1.0f), 0x3c00);
  EXPECT_EQ(ScRgbConverter::FloatToHalf(-2.0f), 0xc000);
  ScRgbConverter converter;
  converter.SetWhite(2.5f);
  struct Row {
    float linear;
    uint8_t srgb;
  };
  // SDR white, half of it in light, a highlight above white, nothing, and
  // a colour outside the sRGB gamut.
  const std::vector<Row> rows = {{2.5f, 255}, {1.25f, 188}, {10.0f, 255}, {0.0f, 0}, {-0.2f, 0}};
  for (const Row& row : rows) {
    const uint16_t half = ScRgbConverter::FloatToHalf(row.linear);
    const uint16_t source[4] = {half, half, half, 0x3c00};
    uint8_t bgra[4] = {};
    converter.Convert(reinterpret_cast<const uint8_t*>(source), 8, 1, 1, bgra, 4);
    EXPECT_EQ(bgra[0], row.srgb) << row.linear;
    EXPECT_EQ(bgra[2], row.srgb) << row.linear;
    EXPECT_EQ(bgra[3], 0xff);
  }
}

}  // namespace
