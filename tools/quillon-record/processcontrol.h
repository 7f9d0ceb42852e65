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
// and the console closing) away from their default handling. Call once,
// before any thread starts.
void CatchStopRequests();

// Waits up to `milliseconds` for a stop request; true when one came.
bool WaitForStopRequest(int milliseconds);

// Why no monitor can be found, in the words of this platform.
std::string NoMonitorReason();

// Why the recording must not be written to `path` (UTF-8), in a sentence;
// empty when it may: a new name, or with `overwrite` an existing regular
// file. Refused: a folder, a symbolic link (or other reparse point), a FIFO,
// a device (on Windows also the device names NUL, CON, COM1, ...), and an
// existing file without `overwrite`. The recording's own open enforces the
// same; this gives the reason before anything starts.
std::string OutputRefusal(const std::string& path, bool overwrite);
