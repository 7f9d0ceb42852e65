// Test helper for the crash handler: sets up logging the way start-up does,
// with the data folder given on the command line, then crashes or logs.
//
//   crashprobe <data folder> segv|fpe|abort|overflow|thread
//   crashprobe <data folder> log <info text> <error text>

#include <glog/logging.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/crashhandler.h"
#include "core/appsettings.h"
#include "core/utils.h"

// Read through volatile so the compiler cannot see the faults coming. The
// faults are the point, so a sanitizer build leaves them unchecked: they
// must reach the crash handler as signals.
int* volatile g_nullPointer = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

__attribute__((noinline, no_sanitize("null"))) void CrashProbeNullWrite() { *g_nullPointer = 42; }

__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void CrashProbeDivide() {
  g_sink = 7 / g_zero;
}

__attribute__((noinline)) void CrashProbeAbort() { std::abort(); }

__attribute__((noinline)) int CrashProbeRecurse(int depth) {
  if (depth < 0) return 0;  // never: keeps the recursion from looking endless
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return CrashProbeRecurse(depth + 1) + frame[0];
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  setenv("XDG_DATA_HOME", argv[1], 1);
  if (!MakeDirectoryPath(AppSettings::GetLogDir())) return 3;
  InstallCrashHandler();

  const char* mode = argv[2];
  if (std::strcmp(mode, "segv") == 0) CrashProbeNullWrite();
  if (std::strcmp(mode, "fpe") == 0) CrashProbeDivide();
  if (std::strcmp(mode, "abort") == 0) CrashProbeAbort();
  if (std::strcmp(mode, "overflow") == 0) g_sink = CrashProbeRecurse(0);
  if (std::strcmp(mode, "thread") == 0) std::thread(CrashProbeNullWrite).join();
  if (std::strcmp(mode, "log") == 0 && argc >= 5) {
    LOG(INFO) << argv[3];
    LOG(ERROR) << argv[4];
    return 0;
  }
  return 4;
}
