#pragma once

// The desktop's top-level windows, for choosing one to record.

#include <string>
#include <vector>

#include "capture/capturetypes.h"
#include "capture/stillimage.h"

struct TopLevelWindow {
  WindowHandle handle;
  std::string title;  // UTF-8
  ScreenRect rect;    // where it is on the virtual desktop
};

// Whether this desktop lets a window be recorded at all (on the desktop
// portal: whether it offers windows as a source).
bool WindowCaptureAvailable();

// The visible top-level windows with a title, topmost first; the program's
// own windows are included (the caller leaves them out).
std::vector<TopLevelWindow> ListTopLevelWindows();

// The first listed window whose title contains text (case as given); the
// null handle when none does.
WindowHandle FindWindowByTitle(const std::string& text);

// The window's own content now, covered parts included where the system
// keeps them; the null image on failure.
StillImage CaptureWindowImage(WindowHandle window);
