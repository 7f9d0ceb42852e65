#pragma once

// What the recorder needs from the operating system around a recording:
// its arguments, the user's request to stop (Ctrl+C, a termination request).

#include <string>
#include <vector>

// The program's arguments in UTF-8 (on Windows read from the wide command
// line: the narrow one loses every character outside the code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Sets up what the system's device interfaces need on the main thread (COM
// on Windows). Call once, first.
void StartPlatformServices();

// Takes the stop requests (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break
// and the console closing, and the end of the session: a hidden top-level
// window of class "QuillonRecordSession" takes WM_QUERYENDSESSION and
// WM_ENDSESSION, which a console program that loads user32 gets instead of
// the console's log-off and shutdown events) away from their default
// handling. Call once, before any thread starts.
//
// On Windows the system ends the process as soon as the handler of the
// console's closing or of the session's end returns, so the handler waits
// for ReportStopped(), at most 4.5 s (the system allows about 5).
void CatchStopRequests();

// The recording is over and its file finished (or there is none): a stop
// request's handler waiting for that may let the system go on. Also made
// when the program exits.
void ReportStopped();

// Waits up to `milliseconds` for a stop request; true when one came.
bool WaitForStopRequest(int milliseconds);

// From any thread: the current or the next WaitForStopRequest returns true
// at once (a failure ended the recording: no picture of it is added while
// the main thread sleeps).
void WakeStopWait();

// Why no monitor can be found, in the words of this platform.
std::string NoMonitorReason();

// Why the recording must not be written to `path` (UTF-8), in a sentence;
// empty when it may: a new name, or with `overwrite` an existing regular
// file. Refused: a folder, a symbolic link (or other reparse point), a FIFO,
// a device (on Windows also the device names NUL, CON, COM1, ...), and an
// existing file without `overwrite`. The recording's own open enforces the
// same; this gives the reason before anything starts.
std::string OutputRefusal(const std::string& path, bool overwrite);
