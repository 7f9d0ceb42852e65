#include "capture/x11/damagetracker.h"

#include <glog/logging.h>
#include <X11/extensions/Xfixes.h>

bool DamageTracker::Open(X11Connection& owner) {
  Reset();
  Display* display = owner.GetDisplay();
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XDamageQueryExtension(display, &eventBase, &errorBase) || !XDamageQueryVersion(display, &major, &minor)) {
    LOG(INFO) << "the X server has no DAMAGE, every frame is grabbed whole";
    return false;
  }
  if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
      major < 2) {
    LOG(INFO) << "the X server has no XFixes regions, every frame is grabbed whole";
    return false;
  }
  owner.TakeError();
  // Resizing the screen draws nothing new; its ConfigureNotify says so.
  XSelectInput(display, owner.GetRoot(), StructureNotifyMask);
  damage_ = XDamageCreate(display, owner.GetRoot(), XDamageReportNonEmpty);
  region_ = XFixesCreateRegion(display, nullptr, 0);
  connection_ = &owner;
  const int error = owner.SyncAndTakeError();
  if (error != 0 || owner.IsLost()) {
    LOG(ERROR) << "create damage failed:" << error;
    Reset();
    return false;
  }
  return true;
}

void DamageTracker::Reset() {
  damage_ = 0;
  region_ = 0;
  connection_ = nullptr;
}

bool DamageTracker::Collect(std::vector<ScreenRect>* rects, bool* screenChanged) {
  rects->clear();
  *screenChanged = false;
  if (!IsOpen() || connection_->IsLost()) return false;
  Display* display = connection_->GetDisplay();
  XDamageSubtract(display, damage_, None, region_);
  int count = 0;
  // Waits for the reply: every request handled before it, the subtract
  // included.
  XRectangle* parts = XFixesFetchRegion(display, region_, &count);
  if (parts == nullptr) {
    if (connection_->IsLost() || connection_->TakeError() != 0) return false;
    count = 0;
  }
  rects->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const XRectangle& part = parts[i];
    rects->push_back({part.x, part.y, part.x + part.width, part.y + part.height});
  }
  if (parts != nullptr) XFree(parts);
  *screenChanged = DrainEvents();
  return !connection_->IsLost();
}

bool DamageTracker::DrainEvents() {
  // Events already read with the reply; nothing else is waited for.
  Display* display = connection_->GetDisplay();
  bool configured = false;
  XEvent event;
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XNextEvent(display, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == connection_->GetRoot()) configured = true;
  }
  return configured;
}
