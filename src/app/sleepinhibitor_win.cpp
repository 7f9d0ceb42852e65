// Staying awake on Windows: the thread's execution state keeps the system
// and the display on (SetThreadExecutionState with ES_CONTINUOUS), and the
// screen saver is switched off for the session (SPI_SETSCREENSAVEACTIVE,
// not written to the user profile, so a crash leaves the user's setting
// intact for the next log-on).
//
// The execution state belongs to the calling thread and ends with it, so
// Acquire and Release run on the same thread. The screen saver's switch is
// the whole session's: the first holder in the process notes whether it was
// on, the last one to release puts that back.

#include <glog/logging.h>
#include <windows.h>

#include <mutex>

#include "app/sleepinhibitor.h"

namespace {

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
constexpr EXECUTION_STATE kContinuousFlags = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED;

std::mutex g_screenSaverMutex;
int g_screenSaverHolders = 0;
BOOL g_screenSaverWasActive = FALSE;

bool SetScreenSaverActive(BOOL active) {
  if (!SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, active, nullptr, SPIF_SENDCHANGE)) {
    LOG(ERROR) << "SPI_SETSCREENSAVEACTIVE " << active << " failed,error is " << GetLastError();
    return false;
  }
  return true;
}

// Switches the screen saver off for the first holder; true when this
// holder now counts among them.
bool HoldScreenSaverOff() {
  std::lock_guard<std::mutex> lock(g_screenSaverMutex);
  if (g_screenSaverHolders == 0) {
    BOOL active = FALSE;
    if (!SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0)) {
      LOG(ERROR) << "SPI_GETSCREENSAVEACTIVE failed,error is " << GetLastError();
      return false;
    }
    if (active && !SetScreenSaverActive(FALSE)) return false;
    g_screenSaverWasActive = active;
    LOG(INFO) << "screen saver switched off, it was " << (active ? "on" : "off");
  }
  ++g_screenSaverHolders;
  return true;
}

// The last holder puts the screen saver back as it was.
void ReleaseScreenSaver() {
  std::lock_guard<std::mutex> lock(g_screenSaverMutex);
  if (g_screenSaverHolders == 0 || --g_screenSaverHolders > 0) return;
  if (g_screenSaverWasActive && SetScreenSaverActive(TRUE)) LOG(INFO) << "screen saver switched on again";
}

}  // namespace

struct SleepInhibitor::Requests {
  bool awake = false;
  // The thread whose execution state was set, and that state before.
  DWORD awakeThread = 0;
  EXECUTION_STATE previousState = 0;
  bool screenSaverOff = false;

  bool Any() const { return awake || screenSaverOff; }
};

SleepInhibitor::SleepInhibitor() : requests_(std::make_unique<Requests>()) {}

SleepInhibitor::~SleepInhibitor() { Release(); }

bool SleepInhibitor::Acquire(const QString& reason) {
  if (requests_->Any()) return true;
  const EXECUTION_STATE previous = SetThreadExecutionState(kAwake);
  if (previous == 0) {
    LOG(ERROR) << "SetThreadExecutionState failed";
  } else {
    requests_->awake = true;
    requests_->awakeThread = GetCurrentThreadId();
    requests_->previousState = previous;
    LOG(INFO) << "system and display kept awake: " << reason.toStdString();
  }
  requests_->screenSaverOff = HoldScreenSaverOff();
  return requests_->Any();
}

void SleepInhibitor::Release() {
  if (requests_->awake) {
    if (requests_->awakeThread != GetCurrentThreadId()) {
      // Another thread's state cannot be changed; it ends with that thread.
      LOG(ERROR) << "keep-awake request released on another thread than the one that made it";
    } else {
      // A continuous state the thread had before is set again; otherwise
      // ES_CONTINUOUS alone clears ours.
      const EXECUTION_STATE previous = requests_->previousState;
      SetThreadExecutionState((previous & ES_CONTINUOUS) ? ES_CONTINUOUS | (previous & kContinuousFlags)
                                                         : ES_CONTINUOUS);
      LOG(INFO) << "system and display may sleep again";
    }
    requests_->awake = false;
    requests_->awakeThread = 0;
  }
  if (requests_->screenSaverOff) {
    ReleaseScreenSaver();
    requests_->screenSaverOff = false;
  }
}

bool SleepInhibitor::IsHeld() const { return requests_->Any(); }
