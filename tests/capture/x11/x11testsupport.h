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
#include "support/framelog.h"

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

  bool IsOpen() const { return display_ != nullptr; }
  // The scene's connection, for drawing into its windows.
  Display* GetDisplay() const { return display_; }
  // A mapped, raised window of `rgb` at (x, y), w x h; returns it.
  Window AddBlock(int x, int y, int width, int height, uint32_t rgb);
  // A mapped, raised window of `rgb` that a window manager would manage
  // (not override-redirect), titled through WM_NAME and, unless latin1Only,
  // _NET_WM_NAME (UTF-8).
  Window AddTitledBlock(int x, int y, int width, int height, uint32_t rgb, const std::string& title,
                        bool latin1Only = false);
  // A mapped subwindow of `rgb` at (x, y) inside parent.
  Window AddChildBlock(Window parent, int x, int y, int width, int height, uint32_t rgb);
  // Destroys a window added with AddBlock or AddTitledBlock now.
  void RemoveBlock(Window window);
  // A solid square pointer picture of `rgb`, size x size, hot spot
  // (hotX, hotY), shown while the pointer is over `window`.
  void SetBlockCursor(Window window, uint32_t rgb, int size, int hotX, int hotY);
  void WarpPointer(int x, int y);
  // Waits until the server has drawn everything asked for.
  void Sync();

 private:
  Display* display_ = nullptr;
  std::vector<Window> windows_;
  std::vector<Cursor> cursors_;
};

// An Xvfb of the test's own (1280x1024x24, no reset between clients) that
// the test may kill and start again on the same display number.
// While it is stopped the display number stays the test's: the test holds
// the display's abstract socket name bound (without listening, so that a
// client's connection is refused as with no server), and an X server
// started meanwhile (tests run side by side, each taking the lowest free
// number) finds the number in use and takes another one instead of
// answering in this one's place.
class PrivateXServer {
 public:
  ~PrivateXServer() {
    Stop();
    Release();
  }

  // extraArgs go to Xvfb (e.g. "-extension", "MIT-SHM", "-wr"). The first
  // Start picks a free display number; later ones reuse it. False when the
  // server does not answer within a few seconds.
  bool Start(const std::vector<std::string>& extraArgs = {});
  void Stop();
  const std::string& Name() const { return name_; }

 private:
  bool Spawn(const std::vector<std::string>& args);
  bool WaitUntilAnswering();
  void Reserve();
  void Release();

  pid_t pid_ = -1;
  std::string name_;
  int reservation_ = -1;
};

// Points DISPLAY at another server for the life of the object.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& name);
  ~ScopedDisplay();

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// Runs a shell command with DISPLAY set to `displayName`; its exit code.
int RunOnDisplay(const std::string& displayName, const std::string& command);
