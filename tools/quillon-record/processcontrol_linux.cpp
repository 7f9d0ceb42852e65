#include "processcontrol.h"

#include <signal.h>
#include <sys/resource.h>

#include <ctime>

namespace {

sigset_t stopSignals;

rusage Usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

}  // namespace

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
  const timespec tick{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
  return sigtimedwait(&stopSignals, nullptr, &tick) > 0;
}

double CpuSeconds() {
  const rusage usage = Usage();
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() { return Usage().ru_maxrss; }

std::string NoMonitorReason() { return "cannot open the X display (is DISPLAY set?)"; }
