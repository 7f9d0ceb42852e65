#include "engine/framegrid.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr int64_t kMicroseconds = 1000000;

}  // namespace

FrameGrid::FrameGrid(AVRational frameRate, AVRational tick) : rate_(frameRate) {
  if (rate_.num <= 0 || rate_.den <= 0) rate_ = AVRational{1, 1};
  if (tick.num > 0 && tick.den > 0) {
    // u microseconds are whole ticks when tick.num * 10^6 divides u * tick.den.
    const int64_t scaled = int64_t(tick.num) * kMicroseconds;
    snapUnit_ = std::max<int64_t>(1, scaled / std::gcd(scaled, int64_t(tick.den)));
  }
}

int64_t FrameGrid::Span(int64_t slots) const { return slots * kMicroseconds * rate_.den / rate_.num; }

int64_t FrameGrid::SlotTime(int64_t slot) const { return anchor_ + shift_ + Span(slot - anchorSlot_); }

int64_t FrameGrid::End() const { return anchored_ ? SlotTime(lastSlot_ + 1) : INT64_MIN; }

bool FrameGrid::SlotAt(int64_t time, int64_t* gridPts, int64_t* end, int64_t* index) const {
  if (!anchored_) return false;
  const int64_t offset = time - anchor_ - shift_;
  const int64_t scale = kMicroseconds * rate_.den;
  int64_t slot = anchorSlot_ + (offset >= 0 ? offset * rate_.num / scale : 0);
  slot = std::max(slot, lastSlot_);
  *gridPts = SlotTime(slot);
  *end = SlotTime(slot + 1);
  if (index != nullptr) *index = slot;
  return true;
}

int64_t FrameGrid::Snap(int64_t time, int64_t earliest) const {
  if (snapUnit_ <= 1) return time;
  const int64_t below = (time >= 0 ? time : time - snapUnit_ + 1) / snapUnit_ * snapUnit_;
  int64_t snapped = time - below >= snapUnit_ - (time - below) ? below + snapUnit_ : below;
  while (snapped < earliest) snapped += snapUnit_;
  return snapped;
}

void FrameGrid::StartAt(int64_t origin) {
  hasOrigin_ = true;
  origin_ = Snap(origin, INT64_MIN);
}

bool FrameGrid::Place(int64_t pts, int64_t* gridPts) {
  if (!anchored_ && hasOrigin_ && pts > origin_) {
    // The grid keeps the capture's own phase (the frames after this one
    // were asked for whole intervals after it; slots counted from the
    // origin would move the picture against the sound by up to an
    // interval), and its first slot is the one nearest after the origin:
    // the first picture stands from there.
    const int64_t scale = kMicroseconds * rate_.den;
    const int64_t before = (pts - origin_) * rate_.num / scale;  // whole intervals
    reanchor_ = false;
    anchorSlot_ = lastSlot_ = 0;
    anchor_ = Snap(pts - Span(before), origin_);
    shift_ = 0;
    anchored_ = true;
    *gridPts = anchor_;
    return true;
  }
  if (!anchored_ || reanchor_.exchange(false)) {
    // A new anchor keeps the frame's own time, but never comes closer than
    // one interval to the frame before it; one that is a little more than
    // two intervals after it (the pause fell between two frames) is pulled
    // in by up to half an interval, so that a pause leaves no gap.
    const int64_t interval = Span(1);
    const int64_t earliest = anchored_ ? SlotTime(lastSlot_ + 1) : INT64_MIN;
    const int64_t latest = anchored_ ? SlotTime(lastSlot_ + 2) : pts;
    int64_t placed = std::max(pts, earliest);
    if (placed > latest && placed - latest <= interval / 2) placed = latest;
    if (anchored_ && adjacentAnchors_) placed = earliest;
    placed = Snap(placed, earliest);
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
  const int64_t scale = kMicroseconds * rate_.den;
  const int64_t slot = anchorSlot_ + (offset * rate_.num + scale / 4) / scale;
  if (slot <= lastSlot_) return false;
  lastSlot_ = slot;
  *gridPts = SlotTime(slot);
  return true;
}
