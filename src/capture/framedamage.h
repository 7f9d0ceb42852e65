#pragma once

#include <vector>

#include "capture/capturetypes.h"

// What changed in a delivered picture since the previous picture the same
// capture thread delivered. A capturer that tracks changes hands one to
// onFrame beside the frame, valid for the duration of the call; a frame
// handed without one may have changed anywhere.
struct FrameDamage {
  // Anything may have changed: the first frame, the first after a recovery
  // or a size change.
  bool whole = true;
  // When not whole: the changed rectangles in frame pixels (0,0 is the
  // frame's top left), clipped to the frame. None: the picture is the same.
  std::vector<ScreenRect> rects;
};

