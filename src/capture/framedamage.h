#pragma once

#include <vector>

#include "capture/capturetypes.h"

extern "C" {
#include <libavutil/frame.h>
}

// What changed in a delivered picture since the previous picture the same
// capture thread delivered. A capturer that tracks changes points the
// frame's `opaque` at one for the duration of onFrame; a frame without one
// may have changed anywhere.
struct FrameDamage {
  // Anything may have changed: the first frame, the first after a recovery
  // or a size change.
  bool whole = true;
  // When not whole: the changed rectangles in frame pixels (0,0 is the
  // frame's top left), clipped to the frame. None: the picture is the same.
  std::vector<ScreenRect> rects;
};

// The damage a frame carries; null when it may have changed anywhere.
inline const FrameDamage* DamageOf(const AVFrame* frame) {
  return static_cast<const FrameDamage*>(frame->opaque);
}
