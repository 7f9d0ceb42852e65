// Windows crash hook: an unhandled-exception filter. On a crash it writes a
// minidump and the stack file into the log folder, then shows the apology
// box, which ends the process.
//
// The filter runs on the faulting thread, whose stack may be used up (a
// stack overflow) and whose heap may be broken. So everything is prepared
// at install time: DbgHelp is loaded, the paths are converted, and a
// handler thread with a stack of its own waits to write the files and show
// the box; the filter only hands the exception over and waits. Text is
// formatted by hand into fixed buffers, paths are wide, the stack file's
// text is UTF-8 with CRLF line ends. The minidump and the stack file's
// first lines are written before DbgHelp's symbol handler, the one heavy
// heap user, starts.
//
// abort() (a failed check, std::terminate after an exception nobody
// caught) raises an exception of its own, so that it ends like any other
// crash rather than silently with exit code 3.
//
// DbgHelp is single-threaded: only the one thread that handles the crash
// calls it, and a second crashing thread waits for the end of the process.

#include "app/crashhandler.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/crashstackwalk_win.h"
#include "app/fixedtext.h"
#include "core/winhandle.h"

namespace {

// The box's sentence; SetCrashApology() puts the translated one here.
wchar_t g_apology[256] = L"Quillon碰到错误，给您带来的不便，我们深表歉意！";

// How long the faulting thread waits for the handler thread before it
// shows the box anyway (the handler may be stuck behind a lock that the
// faulting thread holds). Writing the files takes well under a second on
// Windows, but under Wine the minidump alone takes most of a minute.
constexpr DWORD kHandlerTimeoutMs = 180 * 1000;
// DbgHelp's symbol handler and the stack walk run on this stack.
constexpr SIZE_T kHandlerStackSize = 1024 * 1024;
// The code of an abort(): STATUS_FATAL_APP_EXIT, as Windows' own C runtime
// reports it.
constexpr DWORD kAbortExceptionCode = 0x40000015;
// Stack kept free on the installing thread for the filter after a stack
// overflow.
constexpr ULONG kStackGuarantee = 64 * 1024;

// Prepared by InstallCrashFilter(), only read afterwards.
wchar_t g_logFolder[kCrashPathSize];
HANDLE g_crashRequested = nullptr;  // set by the filter
HANDLE g_crashHandled = nullptr;    // set by the handler thread
DWORD g_handlerThreadId = 0;

// Thread id of the thread that handles a crash; 0 while none does.
volatile LONG g_crashingThread = 0;
// 1 once a thread has claimed the apology box.
volatile LONG g_apologyShown = 0;

// The crash that the filter hands over to the handler thread.
struct CrashRequest {
  EXCEPTION_POINTERS* pointers = nullptr;
  DWORD threadId = 0;
  HANDLE thread = nullptr;
};
CrashRequest g_request;

// log folder + prefix + "yyyy-MM-dd-hh-mm-ss-" + pid + suffix; false when
// it does not fit.
bool BuildCrashFilePath(wchar_t* path, const wchar_t* prefix, const SYSTEMTIME& time,
                        const wchar_t* suffix) {
  FixedText<wchar_t> out(path, kCrashPathSize);
  out.Append(g_logFolder);
  out.Append(prefix);
  out.AppendDecimal(time.wYear, 4);
  out.Append(L"-");
  out.AppendDecimal(time.wMonth, 2);
  out.Append(L"-");
  out.AppendDecimal(time.wDay, 2);
  out.Append(L"-");
  out.AppendDecimal(time.wHour, 2);
  out.Append(L"-");
  out.AppendDecimal(time.wMinute, 2);
  out.Append(L"-");
  out.AppendDecimal(time.wSecond, 2);
  out.Append(L"-");
  out.AppendDecimal(GetCurrentProcessId());
  out.Append(suffix);
  return g_logFolder[0] != L'\0' && !out.Truncated();
}

void WriteMiniDump(const wchar_t* path, EXCEPTION_POINTERS* pointers, DWORD threadId) {
  const DbgHelpFunctions& dbgHelp = LoadedDbgHelp();
  if (dbgHelp.miniDumpWriteDump == nullptr) return;
  const HandlePtr file = FileHandle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return;
  MINIDUMP_EXCEPTION_INFORMATION exception{};
  exception.ThreadId = threadId;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = FALSE;
  dbgHelp.miniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpWithFullMemoryInfo,
                            pointers != nullptr ? &exception : nullptr, nullptr, nullptr);
}

// The line "<label><value>" (eight hexadecimal digits, or sixteen with
// `wide`), or "<label>N/A" when the value is not known.
void WriteHeaderLine(HANDLE file, const char* label, bool known, uint64_t value, bool wide = false) {
  char buffer[64];
  FixedText<char> line(buffer, sizeof buffer);
  line.Append(label);
  if (!known) {
    line.Append("N/A");
  } else if (wide) {
    line.AppendHex16(value);
  } else {
    line.AppendHex8(static_cast<uint32_t>(value));
  }
  line.Append("\r\n");
  WriteText(file, line);
}

void WriteStackFile(const wchar_t* path, EXCEPTION_POINTERS* pointers, HANDLE thread) {
  const HandlePtr file = FileHandle(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  WriteHeaderLine(file.get(), "ErrorCode: ", record != nullptr, record != nullptr ? record->ExceptionCode : 0);
  // The address whole: code of a 64-bit process lies above 4 GiB.
  WriteHeaderLine(file.get(), "Address: ", record != nullptr,
                  record != nullptr ? reinterpret_cast<uintptr_t>(record->ExceptionAddress) : 0, true);
  WriteHeaderLine(file.get(), "Flags: ", record != nullptr, record != nullptr ? record->ExceptionFlags : 0);
  if (pointers != nullptr && pointers->ContextRecord != nullptr) {
    WriteStackFrames(file.get(), pointers->ContextRecord, thread);
  }
}

// Both files carry the same time, so that they pair up.
void WriteCrashFiles(const CrashRequest& request) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t path[kCrashPathSize];
  if (BuildCrashFilePath(path, L"quillon-", now, L".dmp")) {
    WriteMiniDump(path, request.pointers, request.threadId);
  }
  if (BuildCrashFilePath(path, L"ferrow-", now, L".stack")) {
    WriteStackFile(path, request.pointers, request.thread);
  }
}

// Shows the apology box, which ends the process, unless another thread
// already does.
void ShowApologyOnce() {
  if (InterlockedExchange(&g_apologyShown, 1) != 0) return;
  FatalAppExitW(0, g_apology);
}

// The box is shown from here too: a thread whose stack overflowed has no
// room left for it.
DWORD WINAPI CrashHandlerThread(void*) {
  if (WaitForSingleObject(g_crashRequested, INFINITE) != WAIT_OBJECT_0) return 0;
  WriteCrashFiles(g_request);
  const bool mine = InterlockedExchange(&g_apologyShown, 1) == 0;
  SetEvent(g_crashHandled);
  if (mine) FatalAppExitW(0, g_apology);
  return 0;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  const DWORD self = GetCurrentThreadId();
  if (self == g_handlerThreadId) {
    // The handler itself failed: the faulting thread shows the box.
    SetEvent(g_crashHandled);
    for (;;) Sleep(INFINITE);
  }
  const LONG owner = InterlockedCompareExchange(&g_crashingThread, static_cast<LONG>(self), 0);
  if (owner == static_cast<LONG>(self)) {
    // A fault inside the filter: end at once.
    return EXCEPTION_EXECUTE_HANDLER;
  }
  if (owner != 0) {
    // Another thread writes the crash files and ends the process.
    for (;;) Sleep(INFINITE);
  }

  // StackWalk64 wants a real handle of the faulting thread.
  HANDLE thread = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    thread = GetCurrentThread();
  }
  g_request.pointers = pointers;
  g_request.threadId = self;
  g_request.thread = thread;
  if (g_handlerThreadId != 0 && SetEvent(g_crashRequested)) {
    WaitForSingleObject(g_crashHandled, kHandlerTimeoutMs);
  } else {
    WriteCrashFiles(g_request);
  }
  ShowApologyOnce();
  // The handler thread shows the box and ends the process.
  for (;;) Sleep(INFINITE);
}

// SIGABRT handler. The C runtime calls it on the thread that called
// abort(); the exception takes the filter's path from there.
void RaiseOnAbort(int) { RaiseException(kAbortExceptionCode, 0, 0, nullptr); }

void PrepareLogFolder() {
  const std::string folder = LogFolder();
  const int length = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), g_logFolder,
                                         static_cast<int>(kCrashPathSize) - 1);
  // An empty folder writes no crash files rather than files elsewhere.
  g_logFolder[length > 0 ? length : 0] = L'\0';
}

void StartHandlerThread() {
  g_crashRequested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_crashHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_crashRequested == nullptr || g_crashHandled == nullptr) return;
  const HandlePtr thread(CreateThread(nullptr, kHandlerStackSize, CrashHandlerThread, nullptr,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, &g_handlerThreadId));
  if (!thread) g_handlerThreadId = 0;
}

}  // namespace

void SetCrashApology(const wchar_t* text) {
  FixedText<wchar_t> apology(g_apology, std::size(g_apology));
  apology.Append(text);
}

void InstallCrashFilter() {
  // Once only: a second call would start a second handler thread.
  static bool installed = false;
  if (installed) return;
  installed = true;
  PrepareLogFolder();
  PrepareStackWalk();
  StartHandlerThread();
  // Room for the filter on this thread after a stack overflow.
  ULONG guarantee = kStackGuarantee;
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(CrashFilter);
  // The C runtime's own abort message would come first as a box of its
  // own in a windowed program.
  _set_error_mode(_OUT_TO_STDERR);
  std::signal(SIGABRT, RaiseOnAbort);
}
