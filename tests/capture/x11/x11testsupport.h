#pragma once

// Helpers for the X11 capture tests: coloured windows at known places, a
// known pointer, a private X server that can be killed and restarted, and a
// recorder of the frames a capturer delivers.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/windowcapturerinterface.h"

// Colours as 0xRRGGBB.
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kGrey = 0x404040;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kYellow = 0xffff00;

// Override-redirect windows of solid colours on top of everything, on one
// connection; removed again when the scene goes away.
class TestScene {
 public:
  // displayName: "" for $DISPLAY.
  explicit TestScene(const std::string& displayName = "");
  ~TestScene();
  TestScene(const TestScene&) = delete;
  TestScene& operator=(const TestScene&) = delete;

  bool IsOpen() const { return display != nullptr; }
  // A mapped, raised window of `rgb` at (x, y), w x h; returns it.
  Window AddBlock(int x, int y, int width, int height, uint32_t rgb);
  // A solid square pointer picture of `rgb`, size x size, hot spot
  // (hotX, hotY), shown while the pointer is over `window`.
  void SetBlockCursor(Window window, uint32_t rgb, int size, int hotX, int hotY);
  void WarpPointer(int x, int y);
  // Waits until the server has drawn everything asked for.
  void Sync();

 private:
  Display* display = nullptr;
  std::vector<Window> windows;
  std::vector<Cursor> cursors;
};

// An Xvfb of the test's own (1280x1024x24, no reset between clients) that
// the test may kill and start again on the same display number.
class PrivateXServer {
 public:
  ~PrivateXServer() { Stop(); }

  // extraArgs go to Xvfb (e.g. "-extension", "MIT-SHM", "-wr"). The first
  // Start picks a free display number; later ones reuse it. False when the
  // server does not answer within a few seconds.
  bool Start(const std::vector<std::string>& extraArgs = {});
  void Stop();
  const std::string& Name() const { return name; }

 private:
  bool Spawn(const std::vector<std::string>& args);
  bool WaitUntilAnswering();

  pid_t pid = -1;
  std::string name;
};

// Points DISPLAY at another server for the life of the object.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& name);
  ~ScopedDisplay();

 private:
  std::string previous;
  bool hadPrevious = false;
};

// What one delivered frame looked like.
struct FrameRecord {
  AVFrame* frame = nullptr;
  int64_t pts = 0;
  int64_t pktDts = 0;
  int width = 0;
  int height = 0;
  int format = -1;
  int linesize = 0;
  int pictType = 0;
};

// Collects what a capturer delivers; thread-safe.
class FrameLog {
 public:
  // Installs this log as the capturer's frame and error callbacks.
  void Attach(WindowCapturerInterface& capturer);
  // Every delivered frame sleeps this long in the callback.
  void SetCallbackDelay(std::chrono::milliseconds delay);

  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout);
  bool WaitForErrors(size_t count, std::chrono::milliseconds timeout);
  std::vector<FrameRecord> Records();
  std::vector<int> Errors();
  size_t FrameCount();
  // Pixels (BGRA, rows of width x 4) of the latest frame.
  std::vector<uint8_t> LastPixels(int* width, int* height);
  void ClearPixels();

 private:
  void OnFrame(AVFrame* frame);
  void OnError(int code);

  std::mutex lock;
  std::condition_variable changed;
  std::vector<FrameRecord> records;
  std::vector<int> errors;
  std::vector<uint8_t> pixels;
  int pixelsWidth = 0;
  int pixelsHeight = 0;
  std::chrono::milliseconds delay{0};
};

// 0xRRGGBB of the pixel at (x, y) of a BGRA picture `width` pixels wide.
uint32_t PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y);
uint32_t PixelAt(const uint8_t* pixels, int width, int x, int y);

// Runs a shell command with DISPLAY set to `displayName`; its exit code.
int RunOnDisplay(const std::string& displayName, const std::string& command);
