#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

// Places video frames on a steady grid of the stream's frame interval.
// Capture timestamps jitter by a few milliseconds; players and tools expect
// one frame per interval. The grid is anchored at the first frame and again
// at the first frame after a resume, so pauses keep their exact length; a
// frame that falls into a slot already taken is dropped.
//
// The rate is a fraction (30000/1001 for "29.97"). With a tick (the
// stream's time base) every anchor is a whole number of ticks after time 0,
// so that slot times in ticks lie exactly one frame duration apart; times
// are then best given relative to the start of the recording.
//
// Used by one thread (the screen-capture thread), except Reanchor; End
// after that thread has stopped.
class FrameGrid {
 public:
  explicit FrameGrid(AVRational frameRate, AVRational tick = AVRational{1, 1000000});
  explicit FrameGrid(int frameRate) : FrameGrid(AVRational{frameRate, 1}) {}

  // pts in microseconds. False: drop the frame. Otherwise *gridPts is the
  // time of its slot.
  bool Place(int64_t pts, int64_t* gridPts);
  // Before the first frame: a first frame later than `origin` is placed in
  // the first slot of its own phase after `origin` (less than an interval
  // after it), so that the first picture stands from the start of the
  // recording instead of the video stream beginning late (a capture that
  // takes a while to deliver its first picture); the frames after it keep
  // the slots of their own times.
  void StartAt(int64_t origin);
  // Any thread: the next frame starts a new anchor.
  void Reanchor() { reanchor_ = true; }
  // Before the first frame: a new anchor (after a resume) always takes the
  // slot right after the last one, however late its frame, so that no time
  // without a slot opens at a pause (a constant frame rate has a picture in
  // every slot).
  void KeepAnchorsAdjacent() { adjacentAnchors_ = true; }
  // The end of the last placed frame (its slot time plus one interval);
  // INT64_MIN before the first frame.
  int64_t End() const;
  // The slot that holds `time` (microseconds, as given to Place), but none
  // before the last placed frame's: its time in *gridPts and its end in
  // *end. False before the first frame.
  bool SlotAt(int64_t time, int64_t* gridPts, int64_t* end, int64_t* index = nullptr) const;

  // Slots by number: they count on across anchors (the slot after a resume
  // is the one after the last slot before the pause), so that slot numbers
  // without a placed frame between two placed ones are the slots the
  // capture brought no frame for.
  // The number of the last placed frame's slot; -1 before the first frame.
  int64_t LastSlot() const { return lastSlot_; }
  // The first slot of the current anchor: slots from there on have a time.
  int64_t AnchorSlot() const { return anchorSlot_; }
  // The time of slot `index` (not before AnchorSlot()), as Place gives it.
  int64_t TimeOfSlot(int64_t index) const { return SlotTime(index); }

 private:
  int64_t SlotTime(int64_t slot) const;
  // Microseconds from the anchor to slot `slots` after it.
  int64_t Span(int64_t slots) const;
  // The nearest whole number of ticks, not before `earliest`.
  int64_t Snap(int64_t time, int64_t earliest) const;

  AVRational rate_;
  int64_t snapUnit_ = 1;  // microseconds that are a whole number of ticks
  bool anchored_ = false;
  bool hasOrigin_ = false;
  int64_t origin_ = 0;
  std::atomic<bool> reanchor_{false};
  bool adjacentAnchors_ = false;

  int64_t anchor_ = 0;      // microseconds
  int64_t shift_ = 0;       // added to the anchor's slots
  int64_t anchorSlot_ = 0;
  int64_t lastSlot_ = -1;
};
