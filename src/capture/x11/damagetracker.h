#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <vector>

#include "capture/capturetypes.h"
#include "capture/x11/x11connection.h"

// What changed on the screen, from the X DAMAGE extension: a damage object
// on the root window collects every rectangle the server draws into; Collect
// takes what has gathered since the previous Collect (XDamageSubtract into
// an XFixes region, XFixesFetchRegion). The fetch waits for the server's
// reply, so a change the server has made before Collect is in it, and one
// made after is in the next.
//
// The damage object lives on the connection: it goes with it and must be
// opened again on a new one.
//
// Threads: the thread that owns the connection.
class DamageTracker {
 public:
  // False (and logged) when the server has no DAMAGE or XFixes, or refused
  // the objects; the tracker then stays closed.
  bool Open(X11Connection& connection);
  // Forgets the objects; the server frees them when the connection closes.
  void Reset();
  bool IsOpen() const { return damage_ != 0; }

  // Root-window rectangles changed since the previous Collect (or Open).
  // screenChanged: the root window changed size or place (anything may have
  // changed). False when the request failed (the connection's error or lost
  // flag tells why).
  bool Collect(std::vector<ScreenRect>* rects, bool* screenChanged);

 private:
  bool DrainEvents();

  X11Connection* connection_ = nullptr;
  Damage damage_ = 0;
  XID region_ = 0;  // XserverRegion, XFixes' scratch for the fetch
};
