#include "capture/x11/compositewindow.h"

#include <glog/logging.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "capture/x11/damagerects.h"

bool CompositeWindow::ServerCanComposite(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
      !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
    LOG(ERROR) << "the X server has no Composite 0.2, a window cannot be recorded";
    return false;
  }
  if (!XDamageQueryExtension(display, &eventBase, &errorBase) || !XDamageQueryVersion(display, &major, &minor)) {
    LOG(ERROR) << "the X server has no DAMAGE, a window cannot be recorded";
    return false;
  }
  if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
      major < 2) {
    LOG(ERROR) << "the X server has no XFixes regions, a window cannot be recorded";
    return false;
  }
  return true;
}

bool CompositeWindow::Open(X11Connection& owner, Window target) {
  Reset();
  Display* display = owner.GetDisplay();
  if (target == None || !ServerCanComposite(display)) return false;
  owner.TakeError();
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, target, &attributes) == 0) {
    LOG(ERROR) << "no window 0x" << std::hex << target << " to record";
    owner.TakeError();
    return false;
  }
  if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) {
    LOG(ERROR) << "the window 0x" << std::hex << target << " is not shown, it cannot be recorded";
    return false;
  }
  const Visual* visual = attributes.visual;
  if (visual == nullptr || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff || (attributes.depth != 24 && attributes.depth != 32)) {
    LOG(ERROR) << "the window 0x" << std::hex << target << " has no 24-bit colour (depth " << std::dec
               << attributes.depth << "), it cannot be recorded";
    return false;
  }
  if (attributes.width < 2 || attributes.height < 2) {
    LOG(ERROR) << "the window 0x" << std::hex << target << " is too small to record";
    return false;
  }
  connection = &owner;
  window = target;
  XSelectInput(display, window, StructureNotifyMask);
  XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
  damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  region = XFixesCreateRegion(display, nullptr, 0);
  const int error = owner.SyncAndTakeError();
  if (error != 0 || owner.IsLost() || !NamePixmap()) {
    LOG(ERROR) << "redirecting the window 0x" << std::hex << target << " failed:" << std::dec << error;
    Reset();
    return false;
  }
  return true;
}

void CompositeWindow::Reset() {
  if (connection != nullptr && window != None && !connection->IsLost()) {
    Display* display = connection->GetDisplay();
    FreePixmap();
    if (damage != 0) XDamageDestroy(display, damage);
    if (region != 0) XFixesDestroyRegion(display, region);
    XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
    XSelectInput(display, window, NoEventMask);
    connection->SyncAndTakeError();  // the window may be gone already
  }
  connection = nullptr;
  window = None;
  pixmap = None;
  damage = 0;
  region = 0;
  width = 0;
  height = 0;
}

void CompositeWindow::FreePixmap() {
  if (pixmap != None) XFreePixmap(connection->GetDisplay(), pixmap);
  pixmap = None;
}

bool CompositeWindow::NamePixmap() {
  Display* display = connection->GetDisplay();
  FreePixmap();
  connection->TakeError();
  const Pixmap named = XCompositeNameWindowPixmap(display, window);
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned int pixmapWidth = 0;
  unsigned int pixmapHeight = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  // The round trip also tells whether the naming worked (BadMatch: the
  // window is not viewable).
  const bool known = XGetGeometry(display, named, &root, &x, &y, &pixmapWidth, &pixmapHeight, &border, &depth) != 0;
  if (connection->TakeError() != 0 || !known) {
    if (known) XFreePixmap(display, named);
    return false;
  }
  pixmap = named;
  width = static_cast<int>(pixmapWidth);
  height = static_cast<int>(pixmapHeight);
  return true;
}

bool CompositeWindow::CollectDamage(std::vector<ScreenRect>* rects) {
  rects->clear();
  if (!IsOpen() || connection->IsLost()) return false;
  Display* display = connection->GetDisplay();
  XDamageSubtract(display, damage, None, region);
  int count = 0;
  XRectangle* parts = XFixesFetchRegion(display, region, &count);
  if (connection->TakeError() != 0 || connection->IsLost()) {
    if (parts != nullptr) XFree(parts);
    return false;
  }
  const ScreenRect bounds{0, 0, width, height};
  for (int i = 0; i < count; ++i) {
    const XRectangle& part = parts[i];
    const ScreenRect rect = IntersectRects({part.x, part.y, part.x + part.width, part.y + part.height}, bounds);
    if (!RectIsEmpty(rect)) rects->push_back(rect);
  }
  if (parts != nullptr) XFree(parts);
  return true;
}

CompositeWindow::Events CompositeWindow::Poll() {
  Events events;
  if (!IsOpen() || connection->IsLost()) return events;
  Display* display = connection->GetDisplay();
  XEvent event;
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XNextEvent(display, &event);
    if (event.xany.window != window) continue;  // DamageNotify: the fetch tells
    switch (event.type) {
      case DestroyNotify:
        events.destroyed = true;
        break;
      case UnmapNotify:
        events.unmapped = true;
        break;
      case MapNotify:
        events.unmapped = false;
        events.resized = true;
        break;
      case ConfigureNotify:
        if (event.xconfigure.width != width || event.xconfigure.height != height) events.resized = true;
        break;
      default:
        break;
    }
  }
  return events;
}

XImage* CompositeWindow::Fetch(const ScreenRect& rect) {
  if (pixmap == None || connection->IsLost()) return nullptr;
  XImage* image = XGetImage(connection->GetDisplay(), pixmap, rect.left, rect.top, RectWidth(rect), RectHeight(rect),
                            AllPlanes, ZPixmap);
  if (image == nullptr) connection->TakeError();
  return image;
}

bool CompositeWindow::Exists(bool* viewable) {
  *viewable = false;
  if (!IsOpen() || connection->IsLost()) return false;
  XWindowAttributes attributes;
  const bool exists = XGetWindowAttributes(connection->GetDisplay(), window, &attributes) != 0;
  connection->TakeError();
  *viewable = exists && attributes.map_state == IsViewable;
  return exists;
}
