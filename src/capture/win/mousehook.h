#pragma once

#include <windows.h>

#include <atomic>
#include <thread>

class PointerEffects;

// Tells PointerEffects where the left and right mouse buttons are pressed,
// through a low-level mouse hook (WH_MOUSE_LL) on a thread of its own that
// runs the message loop the hook needs. The hook sees every press with the
// place it was made at, however short: polling GetAsyncKeyState once a
// frame would miss a click shorter than a frame interval (a quick click
// lasts 50-100 ms, a synthesized one no time at all) and would place it
// where the pointer is at the next frame.
//
// One hook at a time in a process (its callback has no context of its
// own); a second one made while one runs stays idle and says so.
//
// Threads: made and destroyed on one thread (a capturer's capture thread);
// the hook runs on its own thread and calls PointerEffects::Press there.
class MouseHook {
 public:
  // effects null: nothing is hooked.
  explicit MouseHook(PointerEffects* effects);
  ~MouseHook();
  MouseHook(const MouseHook&) = delete;
  MouseHook& operator=(const MouseHook&) = delete;

 private:
  void Run();
  static LRESULT CALLBACK OnMouse(int code, WPARAM message, LPARAM data);

  std::thread thread_;
  HANDLE ready_ = nullptr;  // set when the hook thread's queue exists
  std::atomic<DWORD> threadId_{0};
};
