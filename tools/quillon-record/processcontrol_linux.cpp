/*
 * Stop requests arrive here as blocked signals, not through handlers: CatchStopRequests fills the
 * shared set and blocks it, then WaitForStopRequest collects whatever is pending. The set must
 * therefore be filled before the first wait.
 */
#include "processcontrol.h"

#include "capture/screenbackend.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

sigset_t stopSignals;

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void StartPlatformServices() {}

void CatchStopRequests() {
  // Blocked here, so that every thread started later inherits the mask and
  // only WaitForStopRequest takes them.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);  // WakeStopWait
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

bool WaitForStopRequest(int milliseconds) {
  // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  const timespec tick{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
  return sigtimedwait(&stopSignals, nullptr, &tick) > 0;
}

// Being blocked, the signal stays pending if nobody is waiting yet, so the next wait returns at
// once.
void WakeStopWait() { kill(getpid(), SIGUSR1); }

std::string NoMonitorReason() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) return "the desktop portal's screen cast gave no monitor";
  return "cannot open the X display (is DISPLAY set?)";
}

std::string OutputRefusal(const std::string& path, bool overwrite) {
  struct stat info;
  // lstat looks at the link itself, so even a dangling link is refused below.
  if (lstat(path.c_str(), &info) != 0) return std::string();  // a new name
  if (S_ISLNK(info.st_mode)) return "output is a symbolic link, refused (it would write into another file): " + path;
  if (S_ISDIR(info.st_mode)) return "output is a folder: " + path;
  if (!S_ISREG(info.st_mode)) return "output is not a regular file (a FIFO, socket or device): " + path;
  if (!overwrite) return "output exists already (--overwrite replaces it): " + path;
  return std::string();
}

// No handler waits for the file here.
void ReportStopped() {}
