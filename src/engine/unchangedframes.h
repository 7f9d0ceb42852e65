#pragma once

#include <cstdint>

struct FrameDamage;

// Decides, for a capturer that says what changed in each frame, which
// frames need converting and encoding. A still screen then costs next to
// nothing: a frame in which nothing changed is not encoded (the previous one
// simply lasts longer: the stream has a variable frame rate), except that a
// picture is encoded at least every `repeatInterval`, and the video is
// closed with one at the time of the stop so that it lasts to the end.
//
// The muxer keeps the converted picture between frames; any frame it does
// not take (a pause, a frame merged into a taken slot) breaks the chain of
// changes, and the next frame is converted whole.
//
// Threads: the screen-capture thread; ClosingSlot after it stopped.
class UnchangedFrames {
 public:
  enum class Action {
    Skip,            // unchanged: neither converted nor encoded
    ConvertChanges,  // convert the changed rectangles into the kept picture
    ConvertWhole,    // convert the whole frame into the kept picture
  };

  // repeatInterval 0: every frame is encoded (only conversions are saved).
  explicit UnchangedFrames(int64_t repeatInterval) : repeatInterval_(repeatInterval) {}

  // For a frame taken into slot `slot` (microseconds) with `damage` (null:
  // may have changed anywhere).
  Action Decide(const FrameDamage* damage, int64_t slot);
  // A frame was not taken: the kept picture no longer follows the screen.
  void Missed() { stale_ = true; }
  // The frame of `slot` went to the encoder.
  void Encoded(int64_t slot);
  // After the last frame, for a recording that stopped in slot `stopSlot`:
  // true when the kept picture is to be encoded once more at that slot, so
  // that the video lasts to the stop (frames left out at the end, or a
  // capture that fell behind); false when a picture of that slot was
  // encoded, or none at all.
  bool ClosingSlot(int64_t stopSlot) const;
  uint64_t Skipped() const { return skipped_; }

 private:
  int64_t repeatInterval_;
  bool stale_ = true;  // no picture kept yet
  int64_t lastEncoded_ = INT64_MIN;
  uint64_t skipped_ = 0;
};
