/*
 * Blocks SIGINT and SIGTERM and collects them by polling instead of in a handler, so
 * CatchStopRequests must fill the shared signal set before WaitForStopRequest uses it.
 */
#include "processcontrol.h"

#include "capture/screenbackend.h"

#include <signal.h>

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
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

bool WaitForStopRequest(int milliseconds) {
  // Splits into seconds and nanoseconds: 1500 gives 1 and 500000000.
  const timespec tick{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
  // A timeout returns -1, hence false; a pending signal is consumed and its positive number gives
  // true.
  return sigtimedwait(&stopSignals, nullptr, &tick) > 0;
}

std::string NoMonitorReason() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) return "the desktop portal's screen cast gave no monitor";
  return "cannot open the X display (is DISPLAY set?)";
}
