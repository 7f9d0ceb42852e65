#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <vector>

#include "capture/capturetypes.h"
#include "capture/x11/x11connection.h"

// One window's own content through the Composite extension: the window is
// redirected (automatically: the server still shows it as before) so that
// its pixels live in a pixmap of their own, covered parts included, and
// XCompositeNameWindowPixmap names that pixmap; it is named again after the
// window is resized or mapped again, when the server makes a new one. A
// damage object on the window collects what the window's clients drew into
// it. The window's structure events say when it changes size, is unmapped
// or mapped again, or is destroyed. When the redirection begins the server
// has the window's covered parts drawn into the new pixmap (exposures), so
// the first picture is whole once the window's client has answered them.
//
// The redirection, the pixmap and the damage object live on the connection;
// the server undoes them when it closes.
//
// Threads: the thread that owns the connection.
class CompositeWindow {
 public:
  // What happened to the window since the previous Poll.
  struct Events {
    bool destroyed = false;
    bool resized = false;  // or mapped again: the pixmap must be named anew
    bool unmapped = false;
  };

  // Whether the server has what Open needs: Composite 0.2, DAMAGE and
  // XFixes 2 (logged when not).
  static bool ServerCanComposite(Display* display);

  // False (and logged) when the server has no Composite 0.2, DAMAGE or
  // XFixes 2, or the window does not exist, is not viewable, has no 24-bit
  // TrueColor visual (red, green, blue bytes) or is smaller than 2 x 2.
  bool Open(X11Connection& connection, Window window);
  void Reset();
  bool IsOpen() const { return window_ != None; }

  // Frees the old pixmap and names the window's current one; its size in
  // Width and Height. False when the window is gone or not viewable.
  bool NamePixmap();
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Window rectangles drawn into since the previous Collect, clipped to the
  // pixmap's size. False when the request failed (the window is gone, or
  // the connection is).
  bool CollectDamage(std::vector<ScreenRect>* rects);
  // The structure events read so far (Collect and Fetch wait for replies,
  // so every event the server sent before them is in).
  Events Poll();

  // A copy of the pixmap's rectangle (window pixels), 32 bits a pixel with
  // blue in the lowest byte where the server says so (IsPixmapBgrx); null
  // when the request failed. The caller destroys it (DestroyXImage).
  XImage* Fetch(const ScreenRect& rect);

  // Whether a fetched image has the layout above: a pixmap's image carries
  // no colour masks, so the window's visual (checked by Open) stands for them.
  static bool IsPixmapBgrx(const XImage* image) {
    return image != nullptr && image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  }

  // Whether the window exists and is viewable now (a round trip).
  bool Exists(bool* viewable);

 private:
  void FreePixmap();

  X11Connection* connection_ = nullptr;
  Window window_ = None;
  Pixmap pixmap_ = None;
  Damage damage_ = 0;
  XID region_ = 0;  // XserverRegion, XFixes' scratch for the fetch
  int width_ = 0;
  int height_ = 0;
};
