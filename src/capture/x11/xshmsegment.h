#pragma once

#include <cstdint>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "capture/x11/x11connection.h"

// A System V shared-memory segment attached to the X server, with the
// XImage that describes it: XShmGetImage writes the root window's pixels
// straight into it. The segment is marked for removal as soon as the server
// has attached it, so it cannot outlive the process.
//
// Threads: the thread that owns the connection. The connection must stay
// open (or lost) until Destroy.
class XShmSegment {
 public:
  XShmSegment() = default;
  ~XShmSegment() { Destroy(); }
  XShmSegment(const XShmSegment&) = delete;
  XShmSegment& operator=(const XShmSegment&) = delete;

  // A width x height BGRX image of the root window's visual. False (and
  // logged) when the server lacks MIT-SHM, cannot attach the segment (a
  // remote server) or the visual is not 32-bit TrueColor.
  bool Create(X11Connection& connection, int width, int height);
  void Destroy();

  // Reads the image's size from the root window at (x, y). False when the
  // request failed (the reason is in the connection's error or lost flag).
  bool Get(int x, int y);
  // Reads a width x height rectangle of the root window at (x, y) into the
  // start of the segment, rows of width x 4 bytes adjacent; it must fit in
  // the image. False as for Get.
  bool GetRect(int x, int y, int width, int height);
  const XImage* Image() const { return image_; }
  // The image's pixels, writable (the next Get overwrites them anyway).
  uint8_t* Pixels() { return image_ != nullptr ? reinterpret_cast<uint8_t*>(image_->data) : nullptr; }

 private:
  bool Attach(int width, int height);

  X11Connection* connection_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};
