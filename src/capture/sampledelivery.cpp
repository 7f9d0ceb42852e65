/*
 * Hands captured packets and generated silence to the owner's onFrame with gapless timestamps.
 * Packet asks the timeline where the samples belong, PadTo covers time without packets, and both
 * end in Deliver, which stamps the shared frame and moves the timeline on. The owner's running
 * flag is checked again before each frame, since the callback may clear it.
 */
#include "capture/sampledelivery.h"

#include <algorithm>

#include "capture/audiocapturer.h"
#include "core/avchannels.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

SampleDelivery::SampleDelivery(AudioCapturer& owner, const AVChannelLayout& layout, int64_t toleranceUs,
                               int64_t maxFillUs)
    : owner_(owner),
      timeline_(owner.sampleRate, toleranceUs, maxFillUs),
      frame_(av_frame_alloc()),
      frameBytes_(owner.channels * av_get_bytes_per_sample(static_cast<AVSampleFormat>(owner.sampleFormat))),
      silenceChunk_(std::max(owner.sampleRate / 100, 1)),
      silence_(static_cast<size_t>(silenceChunk_) * static_cast<size_t>(frameBytes_), 0) {
  if (!frame_) return;
  SetFrameChannelLayout(frame_.get(), layout);
  frame_->format = owner.sampleFormat;
  frame_->sample_rate = owner.sampleRate;
}

void SampleDelivery::Packet(const uint8_t* data, int64_t samples, int64_t measuredPts) {
  const SampleTimeline::Placement placement = timeline_.Place(measuredPts, samples);
  if (owner_.monitoring) {
    timeline_.Advance(placement.silence);  // a gap: nothing was captured there
  } else {
    Silence(placement.silence);
  }
  samples -= placement.skip;
  if (samples <= 0) return;
  if (data == nullptr) {
    Silence(samples);
    return;
  }
  Deliver(data + placement.skip * frameBytes_, static_cast<int>(samples));
}

void SampleDelivery::PadTo(int64_t until, int64_t startTime) {
  if (owner_.monitoring) return;  // measured, not recorded: no need to stay continuous
  if (!timeline_.Anchored()) {
    if (until <= startTime) return;
    timeline_.Anchor(startTime);
  }
  const int64_t missing = timeline_.FillTo(until);
  // The remainder waits for a later call: with 1000 samples missing and chunks of 480, 960 go out
  // now and 40 stay due.
  Silence(missing - missing % silenceChunk_);
}

void SampleDelivery::Silence(int64_t samples) {
  while (samples > 0 && owner_.running) {
    const int chunk = static_cast<int>(std::min<int64_t>(samples, silenceChunk_));
    Deliver(silence_.data(), chunk);
    samples -= chunk;
  }
}

void SampleDelivery::Deliver(const uint8_t* data, int samples) {
  if (!owner_.running || !frame_) return;  // stopped from the callback
  AVFrame* frame = frame_.get();
  frame->nb_samples = samples;
  // Read before Advance, so the frame carries the time of its first sample.
  frame->pts = timeline_.NextPts();
  frame->pkt_dts = frame->pts;
  // This only sets pointers into data, without copying, so the samples must outlive the callback.
  av_samples_fill_arrays(frame->data, frame->linesize, data, owner_.channels, samples,
                         static_cast<AVSampleFormat>(owner_.sampleFormat), 1);
  timeline_.Advance(samples);
  if (owner_.onFrame) {
    owner_.onFrame(frame, owner_.index);
    owner_.samplesDelivered += static_cast<uint64_t>(samples);
  }
}
