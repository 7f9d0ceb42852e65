#include "capture/x11/x11windowlist.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace {

// The window's property of the given type as bytes (8-bit formats) or as
// longs (32-bit formats, one long each); false when it has none.
bool ReadProperty(Display* display, Window window, Atom property, Atom type, std::vector<unsigned char>* bytes,
                  int* format, unsigned long* items) {
  Atom actualType = None;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  *items = 0;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actualType, format, items, &after,
                         &data) != Success) {
    return false;
  }
  const bool found = data != nullptr && actualType != None && (type == AnyPropertyType || actualType == type);
  if (found) {
    const size_t unit = *format == 32 ? sizeof(long) : static_cast<size_t>(*format / 8);
    bytes->assign(data, data + unit * *items);
  }
  if (data != nullptr) XFree(data);
  return found;
}

bool HasProperty(Display* display, Window window, Atom property) {
  std::vector<unsigned char> bytes;
  int format = 0;
  unsigned long items = 0;
  return ReadProperty(display, window, property, AnyPropertyType, &bytes, &format, &items);
}

std::vector<Window> WindowArray(const std::vector<unsigned char>& bytes, unsigned long items) {
  std::vector<Window> windows(items);
  const long* values = reinterpret_cast<const long*>(bytes.data());
  for (unsigned long i = 0; i < items; ++i) windows[i] = static_cast<Window>(values[i]);
  return windows;
}

// The window a property of type WINDOW names; None without it.
Window WindowProperty(Display* display, Window window, Atom property) {
  std::vector<unsigned char> bytes;
  int format = 0;
  unsigned long items = 0;
  if (!ReadProperty(display, window, property, XA_WINDOW, &bytes, &format, &items) || format != 32 || items < 1) {
    return None;
  }
  return WindowArray(bytes, 1).front();
}

// Whether an EWMH window manager runs: the root's _NET_SUPPORTING_WM_CHECK
// names a window whose own property names itself. A window manager that
// ended leaves its lists on the root, naming nothing any more.
bool WindowManagerRuns(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Window child = WindowProperty(display, DefaultRootWindow(display), check);
  return child != None && WindowProperty(display, child, check) == child;
}

// The window manager's clients, bottom first; false without the list.
bool StackingList(Display* display, std::vector<Window>* windows) {
  const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  std::vector<unsigned char> bytes;
  int format = 0;
  unsigned long items = 0;
  if (!WindowManagerRuns(display) ||
      !ReadProperty(display, DefaultRootWindow(display), stacking, XA_WINDOW, &bytes, &format, &items) ||
      format != 32) {
    return false;
  }
  *windows = WindowArray(bytes, items);
  return true;
}

std::vector<Window> Children(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> list;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return list;
  if (children != nullptr) {
    list.assign(children, children + count);
    XFree(children);
  }
  return list;
}

// The client inside a root child: the first window with WM_STATE below it,
// depth first, a few levels deep; the child itself when there is none.
Window ClientOf(Display* display, Window top, Atom wmState) {
  if (HasProperty(display, top, wmState)) return top;
  std::vector<Window> level = Children(display, top);
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window window : level) {
      if (HasProperty(display, window, wmState)) return window;
      const std::vector<Window> below = Children(display, window);
      next.insert(next.end(), below.begin(), below.end());
    }
    level.swap(next);
  }
  return top;
}

}  // namespace

std::string X11WindowTitle(Display* display, Window window) {
  std::vector<unsigned char> bytes;
  int format = 0;
  unsigned long items = 0;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (ReadProperty(display, window, netName, utf8, &bytes, &format, &items) && format == 8 && items > 0) {
    return std::string(bytes.begin(), bytes.end());
  }
  // WM_NAME is Latin-1 (STRING) or in the client's locale (COMPOUND_TEXT);
  // its ASCII part is the same in all of them.
  if (ReadProperty(display, window, XA_WM_NAME, AnyPropertyType, &bytes, &format, &items) && format == 8) {
    std::string title;
    for (unsigned char c : bytes) {
      if (c >= 0x80) {
        title += static_cast<char>(0xc0 | (c >> 6));
        title += static_cast<char>(0x80 | (c & 0x3f));
      } else if (c != 0) {
        title += static_cast<char>(c);
      }
    }
    return title;
  }
  return std::string();
}

bool X11WindowRect(Display* display, Window window, ScreenRect* rect) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  int x = 0;
  int y = 0;
  Window child = None;
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return false;
  *rect = {x, y, x + attributes.width, y + attributes.height};
  return true;
}

std::vector<X11TopLevel> ListX11TopLevels(Display* display) {
  std::vector<Window> stack;
  if (!StackingList(display, &stack)) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    for (Window top : Children(display, DefaultRootWindow(display))) stack.push_back(ClientOf(display, top, wmState));
  }
  std::vector<X11TopLevel> list;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, *it, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.c_class != InputOutput) {
      continue;
    }
    X11TopLevel window;
    window.window = *it;
    window.title = X11WindowTitle(display, *it);
    if (window.title.empty() || !X11WindowRect(display, *it, &window.rect)) continue;
    list.push_back(std::move(window));
  }
  return list;
}
