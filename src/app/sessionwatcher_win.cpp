// Session events on Windows, received by a hidden window of the watcher's
// own on the GUI thread:
//
//   screen lock     WM_WTSSESSION_CHANGE with WTS_SESSION_LOCK / _UNLOCK,
//                   for this logon session (WTSRegisterSessionNotification)
//   commit data     WM_QUERYENDSESSION: the system asks whether the session
//                   may end; another program may still cancel it. Answered
//                   at once with TRUE, as the system expects.
//   session ending  WM_ENDSESSION with wParam TRUE (shutdown, log-off, or
//                   the Restart Manager closing the program). The session
//                   may end as soon as the handler returns, so the report
//                   is made synchronously: slots connected directly run to
//                   their end (the recording is finished) before the
//                   system is answered.
//
// The window is a hidden top-level window, not a message-only one: the
// system sends WM_QUERYENDSESSION and WM_ENDSESSION to top-level windows,
// and message-only windows never see them. A window of its own (rather than
// a native event filter on the program's windows) keeps the watcher
// independent of which windows the program has and whether they exist yet.
//
// There is no counterpart of SIGTERM to take over: console control events do
// not reach a program with windows, a polite termination request (taskkill
// without /F) arrives as WM_CLOSE to the program's top-level windows, which
// Qt turns into closing them and quitting, and a forced one cannot be seen.
// The hidden window ignores WM_CLOSE, so such a request does not take it
// away.

#include <glog/logging.h>
#include <windows.h>
#include <wtsapi32.h>

#include "app/sessionwatcher.h"

namespace {

constexpr const wchar_t* kWindowClass = L"QuillonSessionWatcher";
// Early in the log-on the session service may not run yet; the
// registration is tried again for a while.
constexpr UINT_PTR kRegisterTimer = 1;
constexpr UINT kRegisterRetryMs = 5000;
constexpr int kRegisterAttempts = 24;

LRESULT CALLBACK WatcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WatcherWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return true;
  LOG(ERROR) << "RegisterClassExW for the session watcher failed,error is " << GetLastError();
  return false;
}

}  // namespace

// The Windows part of SessionWatcher: the hidden window and its session
// notification registration. GUI thread only.
class SessionWatcherBackend {
 public:
  explicit SessionWatcherBackend(SessionWatcher* owner) : owner_(owner) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!RegisterWindowClass(instance)) return;
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Quillon session events", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) {
      LOG(ERROR) << "cannot create the session watcher's window,error is " << GetLastError();
      return;
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    RegisterNotifications();
  }

  ~SessionWatcherBackend() {
    if (window_ == nullptr) return;
    if (registered_) WTSUnRegisterSessionNotification(window_);
    KillTimer(window_, kRegisterTimer);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }

  SessionWatcherBackend(const SessionWatcherBackend&) = delete;
  SessionWatcherBackend& operator=(const SessionWatcherBackend&) = delete;

  // Nothing may touch this object after a report: a slot may delete the
  // watcher.
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_WTSSESSION_CHANGE:
        if (wParam == WTS_SESSION_LOCK) {
          owner_->ReportLocked(true);
        } else if (wParam == WTS_SESSION_UNLOCK) {
          owner_->ReportLocked(false);
        }
        return 0;
      case WM_QUERYENDSESSION:
        LOG(INFO) << "the system asks whether the session may end, flags " << static_cast<unsigned long>(lParam);
        owner_->ReportCommitData();
        return TRUE;
      case WM_ENDSESSION:
        if (wParam == FALSE) {
          LOG(INFO) << "the session goes on, its end was cancelled";
          return 0;
        }
        LOG(INFO) << "the session is ending, flags " << static_cast<unsigned long>(lParam);
        owner_->ReportEnding();
        return 0;
      case WM_TIMER:
        if (wParam == kRegisterTimer) RegisterNotifications();
        return 0;
      case WM_CLOSE:
        return 0;
      default:
        return DefWindowProcW(window_, message, wParam, lParam);
    }
  }

 private:
  void RegisterNotifications() {
    if (WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION)) {
      registered_ = true;
      KillTimer(window_, kRegisterTimer);
      LOG(INFO) << "watching session lock and unlock";
      return;
    }
    const DWORD error = GetLastError();
    if (error == RPC_S_INVALID_BINDING && ++registerAttempts_ < kRegisterAttempts) {
      if (registerAttempts_ == 1) {
        LOG(INFO) << "the session service is not ready, session lock is watched once it is";
        SetTimer(window_, kRegisterTimer, kRegisterRetryMs, nullptr);
      }
      return;
    }
    KillTimer(window_, kRegisterTimer);
    LOG(ERROR) << "WTSRegisterSessionNotification failed, session lock is not watched,error is " << error;
  }

  SessionWatcher* owner_;
  HWND window_ = nullptr;
  bool registered_ = false;
  int registerAttempts_ = 0;
};

namespace {

LRESULT CALLBACK WatcherWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* backend = reinterpret_cast<SessionWatcherBackend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (backend == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return backend->Handle(message, wParam, lParam);
}

}  // namespace

SessionWatcher::SessionWatcher(QObject* parent)
    : QObject(parent), backend_(std::make_unique<SessionWatcherBackend>(this)) {}

SessionWatcher::~SessionWatcher() = default;

bool SessionWatcher::WatchTerminationSignal() {
  LOG(INFO) << "no termination signal to watch on Windows; the session's end comes as WM_ENDSESSION";
  return false;
}
