#pragma once

#include <atomic>
#include <cstdint>

// Places video frames on a steady grid of the stream's frame interval.
// Capture timestamps jitter by a few milliseconds; players and tools expect
// one frame per interval. The grid is anchored at the first frame and again
// at the first frame after a resume, so pauses keep their exact length; a
// frame that falls into a slot already taken is dropped.
//
// Used by one thread (the screen-capture thread), except Reanchor.
class FrameGrid {
 public:
  explicit FrameGrid(int frameRate);

  // pts in microseconds. False: drop the frame. Otherwise *gridPts is the
  // time of its slot.
  bool Place(int64_t pts, int64_t* gridPts);
  // Any thread: the next frame starts a new anchor.
  void Reanchor() { reanchor_ = true; }

 private:
  int frameRate_;
  bool anchored_ = false;
  std::atomic<bool> reanchor_{false};
  int64_t SlotTime(int64_t slot) const;

  int64_t anchor_ = 0;      // microseconds
  int64_t shift_ = 0;       // added to the anchor's slots
  int64_t anchorSlot_ = 0;
  int64_t lastSlot_ = -1;
};
