// Linux crash hook: a SA_SIGINFO handler on an alternate signal stack for
// the fatal signals. It writes the stack file and then lets the signal's
// default action end the process.
//
// Everything the handler does is async-signal-safe apart from backtrace()
// and dladdr(), which are the only way to name frames without a debugger:
// the unwinder is loaded at install time so backtrace() does not allocate,
// and dladdr() only reads the loader's tables. All text is formatted by
// hand into stack buffers and written with write(); the file name's folder
// and the local-time offset are prepared at install time.

#include "app/crashhandler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "app/fixedtext.h"

namespace {

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Frames written per stack file, and the extra room for the handler's own
// frames, which are dropped.
constexpr int kMaxFrames = 64;
constexpr int kHandlerFrames = 16;

// Room for a 1024-character function, module, file and line plus the
// fixed text of a frame line.
constexpr size_t kLineSize = 4 * StackFrameInfo::kFieldSize + 64;

// Prepared by InstallCrashFilter(), only read by the handler.
constexpr size_t kPathPrefixSize = 4096;
char g_stackPathPrefix[kPathPrefixSize];  // log folder + "ferrow-"
long g_utcOffsetSeconds = 0;
alignas(16) char g_alternateStack[256 * 1024];

// Thread id of the thread writing the stack file; 0 while none is.
std::atomic<long> g_crashingThread{0};

void CopyField(char* field, const char* text) {
  FixedText<char> out(field, StackFrameInfo::kFieldSize);
  out.Append(text);
}

void WriteAll(int fd, const FixedText<char>& text) {
  const char* data = text.Data();
  size_t left = text.Length();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long days, long long* year, int* month, int* day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;  // March = 0
  *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// log folder + "ferrow-yyyy-MM-dd-hh-mm-ss-" + pid + ".stack", local time.
void BuildStackFilePath(char* path, size_t size) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds;
  long long days = local / 86400;
  long long seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  long long year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);

  FixedText<char> out(path, size);
  out.Append(g_stackPathPrefix);
  out.AppendDecimal(year, 4);
  out.Append("-");
  out.AppendDecimal(month, 2);
  out.Append("-");
  out.AppendDecimal(day, 2);
  out.Append("-");
  out.AppendDecimal(seconds / 3600, 2);
  out.Append("-");
  out.AppendDecimal(seconds / 60 % 60, 2);
  out.Append("-");
  out.AppendDecimal(seconds % 60, 2);
  out.Append("-");
  out.AppendDecimal(getpid());
  out.Append(".stack");
}

void WriteHeaderLine(int fd, const char* label, bool known, uint32_t value) {
  char buffer[64];
  FixedText<char> line(buffer, sizeof buffer);
  line.Append(label);
  if (known) {
    line.AppendHex8(value);
  } else {
    line.Append("N/A");
  }
  line.Append("\n");
  WriteAll(fd, line);
}

void WriteFrames(int fd, const void* ucontext) {
  void* addresses[kMaxFrames];
  const int count = CollectStackTrace(ucontext, addresses, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    // Outer frames hold return addresses, which may already lie past the
    // end of the calling function; look up the call instruction instead.
    const char* address = static_cast<const char*>(addresses[i]);
    StackFrameInfo frame;
    DescribeStackFrame(i == 0 ? address : address - 1, &frame);

    char buffer[kLineSize];
    FixedText<char> line(buffer, sizeof buffer);
    line.Append(frame.function);
    line.Append("() : [");
    line.Append(frame.module);
    line.Append("] (File: ");
    line.Append(frame.file);
    line.Append(" @Line ");
    line.Append(frame.line);
    line.Append(")\n");
    WriteAll(fd, line);
  }
}

void WriteStackFile(int signal, const siginfo_t* info, const void* ucontext) {
  if (g_stackPathPrefix[0] == '\0') return;
  char path[kPathPrefixSize + 64];
  BuildStackFilePath(path, sizeof path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;

  // Only faults raised by the kernel carry an address; a signal sent by
  // kill(), raise() or abort() has none.
  const bool hasAddress = info != nullptr && info->si_code > 0 && signal != SIGABRT;
  WriteHeaderLine(fd, "ErrorCode: ", true, static_cast<uint32_t>(signal));
  WriteHeaderLine(fd, "Address: ", hasAddress,
                  hasAddress ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr)) : 0);
  WriteHeaderLine(fd, "Flags: ", info != nullptr, info != nullptr ? static_cast<uint32_t>(info->si_code) : 0);
  WriteFrames(fd, ucontext);
  close(fd);
}

void CrashFilter(int signal, siginfo_t* info, void* ucontext) {
  const long self = syscall(SYS_gettid);
  long expected = 0;
  if (!g_crashingThread.compare_exchange_strong(expected, self) && expected != self) {
    // Another thread is writing the stack file and will end the process.
    for (;;) pause();
  }
  WriteStackFile(signal, info, ucontext);

  // Back to the default action. The signal is blocked while this handler
  // runs, so the raised one is delivered as soon as the handler returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

const void* InterruptedInstruction(const void* ucontext) {
  const auto* context = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(context->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

void PrepareStackFilePrefix() {
  const std::string prefix = LogFolder() + "ferrow-";
  if (prefix.size() < kPathPrefixSize) {
    std::memcpy(g_stackPathPrefix, prefix.c_str(), prefix.size() + 1);
  } else {
    g_stackPathPrefix[0] = '\0';  // no stack file rather than a wrong one
  }
}

}  // namespace

__attribute__((noinline)) int CollectStackTrace(const void* ucontext, void** addresses, int capacity) {
  void* trace[kMaxFrames + kHandlerFrames];
  const int depth = backtrace(trace, kMaxFrames + kHandlerFrames);
  int first = 1;  // this function's own frame
  if (ucontext != nullptr) {
    const void* interrupted = InterruptedInstruction(ucontext);
    for (int i = 0; i < depth; ++i) {
      if (interrupted != nullptr && trace[i] == interrupted) {
        first = i;
        break;
      }
    }
  }
  int count = 0;
  for (int i = first; i < depth && count < capacity; ++i) addresses[count++] = trace[i];
  return count;
}

void DescribeStackFrame(const void* address, StackFrameInfo* frame) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return;
  if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    const char* slash = std::strrchr(info.dli_fname, '/');
    CopyField(frame->module, slash != nullptr ? slash + 1 : info.dli_fname);
  }
  if (info.dli_sname != nullptr && info.dli_sname[0] != '\0') CopyField(frame->function, info.dli_sname);
}

void SetCrashApology(const wchar_t*) {}

void InstallCrashFilter() {
  PrepareStackFilePrefix();

  // The local-time offset is taken now: the handler cannot read the time
  // zone safely.
  tzset();
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) g_utcOffsetSeconds = local.tm_gmtoff;

  // The first backtrace() loads the unwinder library, which allocates.
  void* warmUp[4];
  backtrace(warmUp, 4);

  // A stack overflow leaves no room on the thread's own stack.
  stack_t alternate{};
  alternate.ss_sp = g_alternateStack;
  alternate.ss_size = sizeof g_alternateStack;
  alternate.ss_flags = 0;
  sigaltstack(&alternate, nullptr);

  struct sigaction action {};
  action.sa_sigaction = CrashFilter;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kCrashSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}
