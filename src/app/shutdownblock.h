#pragma once

#include <QString>
#include <qwindowdefs.h>

// A reason, shown by the system, why a shutdown or log-off should wait for
// this program: the recording's file is being written. Windows lists the
// program with the reason on its "these apps are preventing shutdown"
// screen (ShutdownBlockReasonCreate on the program's main window) instead
// of ending it after a few seconds; destroyed once the file is finished.
// Elsewhere there is no such reason to give: nothing is done.
//
// Threads: the GUI thread, which made the window (Windows refuses the
// reason from any other thread).
class ShutdownBlock {
 public:
  // True when the reason is now set for the window.
  static bool Set(WId window, const QString& reason);
  // Takes the window's reason back; nothing when none is set.
  static void Clear(WId window);
};
