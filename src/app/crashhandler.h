#pragma once

// Crash files and log set-up.
//
// InstallCrashHandler() runs once at start-up, after the log folder exists:
// it arms the platform's crash hook, points glog at the log folder and
// prunes old log files. When the process crashes, the hook writes a
// readable stack file into the log folder (local time),
//   <log folder>ferrow-yyyy-MM-dd-hh-mm-ss-<pid>.stack
// and on Windows first a minidump beside it,
//   <log folder>quillon-yyyy-MM-dd-hh-mm-ss-<pid>.dmp
// whose lines are
//   ErrorCode: <code as %08X>
//   Address: <address: on Windows whole, as %016llX; on Linux its low 32
//             bits as %08X>
//   Flags: <flags as %08X>
//   <function>() : [<module>] (File: <file> @Line <line>)   (one per frame)
// and the process then ends the way the platform ends a crashed process.

#include <cstddef>
#include <string>

// One frame of a stack trace; a field whose lookup fails keeps "N/A".
struct StackFrameInfo {
  static constexpr size_t kFieldSize = 1024;

  StackFrameInfo();

  char module[kFieldSize];
  char function[kFieldSize];
  char file[kFieldSize];
  char line[kFieldSize];  // decimal text
};

// The folder of the log and crash files, ending with a separator:
// AppSettings::GetLogDir(), unless a test program chose another.
std::string LogFolder();

// Test programs only: puts the log and crash files into folder (ending
// with a separator) instead of the user's log folder. Call it before
// InstallCrashHandler().
void SetLogFolderForTesting(const std::string& folder);

// Installs the crash hook, initialises glog (program "quillon", log files
// named <log folder>quillon<date-time.pid>, errors also to standard error)
// and calls PruneOldLogs(). Always returns true.
bool InstallCrashHandler();

// The sentence of the box Windows shows after a crash, in the program's
// language (the Chinese one until this is called); longer texts are cut at
// 255 characters. Call it on start-up, before the crash can come. Linux
// shows no box: there it does nothing.
void SetCrashApology(const wchar_t* text);

// Arms the platform's crash hook (crashhandler_<platform>.cpp); called by
// InstallCrashHandler() before anything else.
void InstallCrashFilter();

// Deletes every entry of the log folder matching "quillon*" except the two
// newest. Stack files never match. A missing folder is reported on
// standard error.
void PruneOldLogs();

#if defined(__linux__)
// Async-signal-safe parts of the Linux crash hook, usable from a signal
// handler once InstallCrashHandler() has run (it loads the unwinder).

// Return addresses of the current stack, innermost first, into addresses.
// With the ucontext_t of a signal handler, the trace starts at the
// interrupted instruction and the handler's own frames are left out.
// Returns the number of addresses stored.
int CollectStackTrace(const void* ucontext, void** addresses, int capacity);

// Fills frame with the module and symbol that contain address. File and
// line information is not looked up and stays "N/A".
void DescribeStackFrame(const void* address, StackFrameInfo* frame);
#endif
