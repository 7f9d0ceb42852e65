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
