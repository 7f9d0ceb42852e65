#include "engine/framegrid.h"

#include <algorithm>

FrameGrid::FrameGrid(int frameRate) : frameRate_(std::max(frameRate, 1)) {}

int64_t FrameGrid::SlotTime(int64_t slot) const {
  return anchor_ + shift_ + (slot - anchorSlot_) * 1000000 / frameRate_;
}

bool FrameGrid::Place(int64_t pts, int64_t* gridPts) {
  if (!anchored_ || reanchor_.exchange(false)) {
    // A new anchor keeps the frame's own time, but never comes closer than
    // one interval to the frame before it; one that is a little more than
    // two intervals after it (the pause fell between two frames) is pulled
    // in by up to half an interval, so that a pause leaves no gap.
    const int64_t interval = 1000000 / frameRate_;
    const int64_t earliest = anchored_ ? SlotTime(lastSlot_ + 1) : pts;
    const int64_t latest = anchored_ ? SlotTime(lastSlot_ + 2) : pts;
    int64_t placed = std::max(pts, earliest);
    if (placed > latest && placed - latest <= interval / 2) placed = latest;
    anchorSlot_ = lastSlot_ + 1;
    anchor_ = pts;
    shift_ = placed - pts;
    anchored_ = true;
    lastSlot_ = anchorSlot_;
    *gridPts = SlotTime(anchorSlot_);
    return true;
  }
  // A frame belongs to the slot it was scheduled for. Capture is late, never
  // early, by its nature (a busy system, a slow grab), so a frame up to three
  // quarters of an interval late keeps its slot instead of taking the next
  // one; a quarter interval of earliness covers the anchor frame's own delay.
  const int64_t offset = pts - anchor_;
  if (offset < 0) return false;
  const int64_t slot = anchorSlot_ + (offset * frameRate_ + 250000) / 1000000;
  if (slot <= lastSlot_) return false;
  lastSlot_ = slot;
  *gridPts = SlotTime(slot);
  return true;
}
