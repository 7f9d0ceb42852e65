/*
 * Keeps one X11 window readable while others cover it: the server redirects it into an off-screen
 * pixmap, which Fetch reads. Open checks the window, then sets up redirection, damage tracking and
 * a region, and NamePixmap gets hold of the pixmap and its size. During capture, CollectDamage
 * tells which parts changed and Poll reports resizing, unmapping and destruction. Reset undoes the
 * setup, and also runs at the start of Open and when the setup fails.
 */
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
  // Naming a window's pixmap came with Composite 0.2, so 0.1 is refused while 0.2 and 1.0 pass.
  if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
      !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
    LOG(ERROR) << "the X server has no Composite 0.2, a window cannot be recorded";
    return false;
  }
  if (!XDamageQueryExtension(display, &eventBase, &errorBase) || !XDamageQueryVersion(display, &major, &minor)) {
    LOG(ERROR) << "the X server has no DAMAGE, a window cannot be recorded";
    return false;
  }
  // Region objects, which CollectDamage fetches the damage through, came with XFixes 2.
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
  // Drops an error left by earlier requests, so that it is not blamed on the ones below.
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
  // These masks put blue in the lowest byte and red in the third, the byte order of a BGRA frame
  // on a little-endian machine.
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
  // Set before the requests below, because Reset releases server objects only when both are set; a
  // setup that fails halfway is undone through them.
  connection_ = &owner;
  window_ = target;
  XSelectInput(display, window_, StructureNotifyMask);
  // Automatic redirection leaves the server painting the window on the screen as well, so the user
  // sees no difference.
  XCompositeRedirectWindow(display, window_, CompositeRedirectAutomatic);
  damage_ = XDamageCreate(display, window_, XDamageReportNonEmpty);
  region_ = XFixesCreateRegion(display, nullptr, 0);
  // The requests above have no replies; the sync brings their errors in before NamePixmap, which
  // works only on a redirected window.
  const int error = owner.SyncAndTakeError();
  if (error != 0 || owner.IsLost() || !NamePixmap()) {
    LOG(ERROR) << "redirecting the window 0x" << std::hex << target << " failed:" << std::dec << error;
    Reset();
    return false;
  }
  return true;
}

void CompositeWindow::Reset() {
  // On a lost connection no request can be sent, so only the fields are cleared.
  if (connection_ != nullptr && window_ != None && !connection_->IsLost()) {
    Display* display = connection_->GetDisplay();
    FreePixmap();
    if (damage_ != 0) XDamageDestroy(display, damage_);
    if (region_ != 0) XFixesDestroyRegion(display, region_);
    XCompositeUnredirectWindow(display, window_, CompositeRedirectAutomatic);
    XSelectInput(display, window_, NoEventMask);
    connection_->SyncAndTakeError();  // the window may be gone already
  }
  connection_ = nullptr;
  window_ = None;
  pixmap_ = None;
  damage_ = 0;
  region_ = 0;
  width_ = 0;
  height_ = 0;
}

void CompositeWindow::FreePixmap() {
  if (pixmap_ != None) XFreePixmap(connection_->GetDisplay(), pixmap_);
  pixmap_ = None;
}

// The server gives the window a new pixmap when it is resized or mapped again, and the old name
// keeps showing the old contents. After Poll reports resized, this has to run again before Fetch
// can see the new picture. On failure no pixmap is held and Fetch returns null.
bool CompositeWindow::NamePixmap() {
  Display* display = connection_->GetDisplay();
  FreePixmap();
  connection_->TakeError();
  const Pixmap named = XCompositeNameWindowPixmap(display, window_);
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
  if (connection_->TakeError() != 0 || !known) {
    if (known) XFreePixmap(display, named);
    return false;
  }
  pixmap_ = named;
  width_ = static_cast<int>(pixmapWidth);
  height_ = static_cast<int>(pixmapHeight);
  return true;
}

bool CompositeWindow::CollectDamage(std::vector<ScreenRect>* rects) {
  rects->clear();
  if (!IsOpen() || connection_->IsLost()) return false;
  Display* display = connection_->GetDisplay();
  // Moves all damage gathered so far into region_ and clears it in damage_, so each call gets only
  // what changed since the one before.
  XDamageSubtract(display, damage_, None, region_);
  int count = 0;
  XRectangle* parts = XFixesFetchRegion(display, region_, &count);
  // False means the changes are unknown, which differs from true with an empty list, where nothing
  // changed.
  if (connection_->TakeError() != 0 || connection_->IsLost()) {
    if (parts != nullptr) XFree(parts);
    return false;
  }
  const ScreenRect bounds{0, 0, width_, height_};
  for (int i = 0; i < count; ++i) {
    const XRectangle& part = parts[i];
    // Damage may reach past the pixmap. In a 100 x 80 window, a 20 x 20 part at (90, 10) becomes
    // {90, 10, 110, 30} and is cut to {90, 10, 100, 30}.
    const ScreenRect rect = IntersectRects({part.x, part.y, part.x + part.width, part.y + part.height}, bounds);
    if (!RectIsEmpty(rect)) rects->push_back(rect);
  }
  if (parts != nullptr) XFree(parts);
  return true;
}

CompositeWindow::Events CompositeWindow::Poll() {
  Events events;
  if (!IsOpen() || connection_->IsLost()) return events;
  Display* display = connection_->GetDisplay();
  XEvent event;
  // QueuedAlready looks only at events Xlib has already read, without touching the socket. They
  // get there while Xlib waits for replies, such as the one to CollectDamage's fetch.
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XNextEvent(display, &event);
    if (event.xany.window != window_) continue;  // DamageNotify: the fetch tells
    switch (event.type) {
      case DestroyNotify:
        events.destroyed = true;
        break;
      case UnmapNotify:
        events.unmapped = true;
        break;
      case MapNotify:
        // An unmap followed by a map in one poll counts as shown again, but the pixmap is a new
        // one, hence resized even at the same size.
        events.unmapped = false;
        events.resized = true;
        break;
      case ConfigureNotify:
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) events.resized = true;
        break;
      default:
        break;
    }
  }
  return events;
}

XImage* CompositeWindow::Fetch(const ScreenRect& rect) {
  if (pixmap_ == None || connection_->IsLost()) return nullptr;
  // The rectangle is in pixmap coordinates and must lie inside the pixmap, or the server answers
  // BadMatch and the result is null. The caller owns the image and must destroy it.
  XImage* image = XGetImage(connection_->GetDisplay(), pixmap_, rect.left, rect.top, RectWidth(rect), RectHeight(rect),
                            AllPlanes, ZPixmap);
  if (image == nullptr) connection_->TakeError();
  return image;
}

bool CompositeWindow::Exists(bool* viewable) {
  *viewable = false;
  if (!IsOpen() || connection_->IsLost()) return false;
  XWindowAttributes attributes;
  const bool exists = XGetWindowAttributes(connection_->GetDisplay(), window_, &attributes) != 0;
  connection_->TakeError();
  *viewable = exists && attributes.map_state == IsViewable;
  // A window that is there but unmapped gives true with *viewable false. False also comes back for
  // a lost connection, so it does not prove that the window was closed.
  return exists;
}
