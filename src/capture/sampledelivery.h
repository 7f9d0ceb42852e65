#pragma once

#include <cstdint>
#include <vector>

#include "capture/sampletimeline.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

class AudioCapturer;

// What every sound backend's capture thread hands out through its owner's
// onFrame: packets placed on a continuous SampleTimeline (silence before a
// packet that starts late, the head of one that overlaps dropped) and
// silence, in chunks of 10 ms, for time that passed without samples. One
// reused AVFrame in the owner's format (interleaved samples of its
// sampleFormat, its channels at its sampleRate) points into the data for
// the call; pts = pkt_dts = the timeline's time of the first sample.
// Nothing is handed out once the owner's running flag is cleared (a Stop
// from the callback). A monitoring owner (AudioCapturer::monitoring) gets
// only what was captured: no silence for a gap or for time without samples
// (its pts still step over the gap), whereas a packet the device itself
// marks silent (data null) is handed out as silence all the same.
//
// Threads: made, used and destroyed on the capture thread.
class SampleDelivery {
 public:
  // toleranceUs and maxFillUs: the timeline's (see SampleTimeline).
  SampleDelivery(AudioCapturer& owner, const AVChannelLayout& layout, int64_t toleranceUs, int64_t maxFillUs);

  // False when the frame could not be allocated: nothing can be handed out.
  bool Ok() const { return frame_ != nullptr; }
  SampleTimeline& Timeline() { return timeline_; }
  int FrameBytes() const { return frameBytes_; }

  // A packet of samples whose first was measured at measuredPts; data null:
  // the packet's time passed in silence.
  void Packet(const uint8_t* data, int64_t samples, int64_t measuredPts);
  // Silence up to `until` where no samples came, in whole chunks, so that
  // an idle source hands out regular frames; an unanchored timeline starts
  // at startTime (nothing before `until` passes it). Nothing for a
  // monitoring owner.
  void PadTo(int64_t until, int64_t startTime);
  void Silence(int64_t samples);

 private:
  void Deliver(const uint8_t* data, int samples);

  AudioCapturer& owner_;
  SampleTimeline timeline_;
  AvFramePtr frame_;
  const int frameBytes_;
  const int silenceChunk_;
  std::vector<uint8_t> silence_;
};
