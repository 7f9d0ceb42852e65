#pragma once

// The sample clock of one audio capture. Every delivered sample gets the
// time anchor + (samples delivered since the anchor) / rate, so consecutive
// packets are exactly continuous. The device's own timing is compared with
// that count packet by packet: a packet that starts later than the count
// says by more than the tolerance is preceded by silence (a gap in
// capture), a packet that starts earlier loses the samples whose time was
// already delivered (after silence was inserted for a stall, or when the
// device clock runs fast). A gap longer than maxFill is not filled: the
// timeline jumps (re-anchors) instead.
//
// Plain value type, used by the capture thread only.

#include <cstdint>

class SampleTimeline {
 public:
  struct Placement {
    int64_t silence = 0;  // samples of silence to deliver before the packet
    int64_t skip = 0;     // samples to drop from the head of the packet
  };

  SampleTimeline(int sampleRate, int64_t toleranceUs, int64_t maxFillUs);

  bool Anchored() const { return anchored_; }
  // Starts counting again from pts (microseconds).
  void Anchor(int64_t pts);
  // Time of the next sample to deliver.
  int64_t NextPts() const;
  // Records that samples were delivered.
  void Advance(int64_t samples);

  // Where a packet of `samples` whose first sample was measured at
  // measuredPts goes. An unanchored timeline anchors at measuredPts.
  Placement Place(int64_t measuredPts, int64_t samples);
  // Samples of silence that bring the timeline up to `until`; 0 when it is
  // there already or when the gap is too long to fill (then it jumps).
  int64_t FillTo(int64_t until);

  int64_t UsToSamples(int64_t us) const;

 private:
  int rate_;
  int64_t tolerance_;
  int64_t maxFill_;
  bool anchored_ = false;
  int64_t anchor_ = 0;
  int64_t count_ = 0;
};
