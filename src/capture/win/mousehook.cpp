/*
 * Watches mouse presses all over the desktop and reports left and right ones to a PointerEffects.
 * The constructor claims the process-wide hookedEffects and starts a thread that installs a
 * low-level hook and pumps messages; the destructor posts WM_QUIT, joins the thread and gives the
 * claim back. The effects object must outlive the hook.
 */
#include "capture/win/mousehook.h"

#include <glog/logging.h>

#include "capture/captureclock.h"
#include "capture/pointereffects.h"

namespace {

constexpr DWORD kStartDeadlineMs = 5000;

// The effects of the running hook; null while none runs.
std::atomic<PointerEffects*> hookedEffects{nullptr};

}  // namespace

MouseHook::MouseHook(PointerEffects* effects) {
  if (effects == nullptr) return;
  // The hook callback gets no context pointer and finds its target in the global, so only one hook
  // can hold it at a time.
  PointerEffects* none = nullptr;
  if (!hookedEffects.compare_exchange_strong(none, effects)) {
    LOG(ERROR) << "a mouse hook already runs, clicks are not shown";
    return;
  }
  // Manual reset: the single SetEvent satisfies both the constructor's wait and the destructor's.
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready_ == nullptr) {
    hookedEffects = nullptr;
    LOG(ERROR) << "create event failed:" << GetLastError() << ", clicks are not shown";
    return;
  }
  thread_ = std::thread(&MouseHook::Run, this);
  if (WaitForSingleObject(ready_, kStartDeadlineMs) != WAIT_OBJECT_0) {
    LOG(ERROR) << "the mouse hook's thread did not start in " << kStartDeadlineMs << " ms";
  }
}

MouseHook::~MouseHook() {
  // A thread exists only where the claim succeeded, so a refused MouseHook does not clear
  // another's effects.
  if (thread_.joinable()) {
    // Its queue exists once `ready` is set; a quit posted before would be lost.
    WaitForSingleObject(ready_, kStartDeadlineMs);
    PostThreadMessageW(threadId_.load(), WM_QUIT, 0, 0);
    thread_.join();
    hookedEffects = nullptr;
  }
  if (ready_ != nullptr) CloseHandle(ready_);
}

void MouseHook::Run() {
  MSG message;
  // Makes the thread's message queue, so that WM_QUIT can be posted to it.
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  threadId_ = GetCurrentThreadId();
  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &MouseHook::OnMouse, GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) LOG(ERROR) << "set mouse hook failed:" << GetLastError() << ", clicks are not shown";
  // Signalled also when the hook failed, so the constructor need not sit out its deadline.
  SetEvent(ready_);
  if (hook == nullptr) return;
  LOG(INFO) << "mouse hook runs";
  // Windows calls a low-level hook on the thread that installed it, through this loop. WM_QUIT (0)
  // and an error (-1) both end it.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UnhookWindowsHookEx(hook);
}

LRESULT CALLBACK MouseHook::OnMouse(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN)) {
    PointerEffects* effects = hookedEffects.load();
    const auto* mouse = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    if (effects != nullptr) {
      effects->Press(message == WM_LBUTTONDOWN ? MouseButton::Left : MouseButton::Right, mouse->pt.x, mouse->pt.y,
                     CaptureClockNow());
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}
