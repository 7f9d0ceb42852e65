// Test helper for the Windows crash handler: installs it the way start-up
// does, with the log folder given on the command line (UTF-8 whatever the
// code page, read as UTF-16), then crashes or logs.
//
//   crashprobe_win <log folder> access|divide|overflow|twothreads|abort|throw
//   crashprobe_win <log folder> log <info text> <error text>

#include <glog/logging.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crashhandler.h"
#include "core/utils.h"

// Read through volatile so that the compiler cannot see the faults coming.
int* volatile g_nullPointer = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

__attribute__((noinline)) void CrashProbeNullWrite() { *g_nullPointer = 42; }

__attribute__((noinline)) void CrashProbeDivide() { g_sink = 7 / g_zero; }

__attribute__((noinline)) int CrashProbeRecurse(int depth) {
  if (depth < 0) return 0;  // never: keeps the recursion from looking endless
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return CrashProbeRecurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void CrashProbeAbort() {
  if (g_zero == 0) std::abort();
}

__attribute__((noinline)) void CrashProbeThrow() {
  if (g_zero == 0) throw std::runtime_error("nobody catches this");
}

// Two threads fault at the same moment.
__attribute__((noinline)) void CrashProbeTwoThreads() {
  std::atomic<int> ready{0};
  auto crash = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    CrashProbeNullWrite();
  };
  std::thread first(crash);
  std::thread second(crash);
  first.join();
  second.join();
}

int main() {
  int argc = 0;
  wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (wideArgs == nullptr || argc < 3) return 2;
  const std::string folder = WideToUtf8(wideArgs[1]);
  const std::wstring mode = wideArgs[2];
  if (!MakeDirectoryPath(folder)) return 3;
  SetLogFolderForTesting(folder);
  InstallCrashHandler();

  if (mode == L"access") CrashProbeNullWrite();
  if (mode == L"divide") CrashProbeDivide();
  if (mode == L"overflow") g_sink = CrashProbeRecurse(0);
  if (mode == L"twothreads") CrashProbeTwoThreads();
  if (mode == L"abort") CrashProbeAbort();
  if (mode == L"throw") CrashProbeThrow();
  if (mode == L"log" && argc >= 5) {
    LOG(INFO) << WideToUtf8(wideArgs[3]);
    LOG(ERROR) << WideToUtf8(wideArgs[4]);
    return 0;
  }
  return 4;
}
