#pragma once

// Helpers for the Windows capture tests: top-most windows of solid colours
// at known screen places, drawn by a thread of their own, and a known
// cursor.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Colours as 0xRRGGBB.
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kGreen = 0x00ff00;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kGrey = 0x404040;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kYellow = 0xffff00;

// Popup windows of solid colours, top-most, owned by a thread that keeps
// pumping their messages; all closed when the scene goes away. Later
// blocks lie above earlier ones.
class TestScene {
 public:
  TestScene();
  ~TestScene();
  TestScene(const TestScene&) = delete;
  TestScene& operator=(const TestScene&) = delete;

  void AddBlock(int x, int y, int width, int height, uint32_t rgb);
  // The whole 1920 x 1080 screen in one colour, as two halves: Wine hands
  // a window that covers the screen to the window manager, and with none
  // running such a window takes seconds to close.
  void AddBackground(uint32_t rgb);
  // Every block shows this solid square cursor of `rgb`, size x size,
  // hot spot (hotX, hotY), while the pointer is over it; the pointer is
  // moved to (x, y).
  void ShowCursorAt(uint32_t rgb, int size, int hotX, int hotY, int x, int y);
  // Hides the cursor as an application does (ShowCursor(FALSE)).
  void HideCursor();

  // An ordinary (not top-most, not tool) popup window titled `title`
  // whose client area shows four quadrants: red top left, green top right,
  // blue bottom left, yellow bottom right, split at the middle of its
  // current size. It paints for WM_PAINT and WM_PRINTCLIENT, so
  // PrintWindow draws it too. Lies below every block.
  HWND AddPatternWindow(int x, int y, int width, int height, const wchar_t* title);
  // Moves and sizes one of the scene's windows (without activating it).
  void PlaceWindow(HWND window, int x, int y, int width, int height);
  // Minimises one of the scene's windows (SW_SHOWMINNOACTIVE).
  void MinimiseWindow(HWND window);
  // Raises one of the scene's ordinary windows above the other ones.
  void RaiseWindow(HWND window);
  // The scene's thread stops pumping messages for `milliseconds` (its
  // windows stop answering) and then sets *ended; returns at once.
  void Freeze(int milliseconds, std::atomic<bool>* ended);
  // Closes one of the scene's windows now.
  void CloseWindow(HWND window);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Runs `work` on the scene's thread and waits for it.
  void RunOnSceneThread(std::function<void()> work);
  void ThreadMain();

  std::thread thread_;
  DWORD threadId_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool threadReady_ = false;
  std::vector<HWND> windows_;
  std::vector<HBRUSH> brushes_;
  HCURSOR cursor_ = nullptr;
};

// The colour of the pattern window's quadrant at (x, y) of a client area
// of width x height.
uint32_t PatternColourAt(int x, int y, int width, int height);

// A colour cursor: size x size pixels of `rgb`, hot spot (hotX, hotY).
HCURSOR MakeSolidCursor(uint32_t rgb, int size, int hotX, int hotY);
