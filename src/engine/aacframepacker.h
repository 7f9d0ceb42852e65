#pragma once

#include <cstdint>
#include <functional>

#include "core/avptr.h"

extern "C" {
#include <libavutil/frame.h>
}

// Packs filtered audio frames of any length into whole AAC frames. Each AAC
// frame carries the time of its own first sample, so timestamps strictly
// increase by the frame size while the input is continuous, and follow the
// input when it jumps.
//
// A reference-counted input frame of exactly one AAC frame that starts an
// AAC frame (what a graph whose sink hands out AAC-sized frames gives) goes
// on by reference, with its time set; other input is copied into a frame
// of the packer's own.
//
// Used by one thread (the audio filter's worker).
class AacFramePacker {
 public:
  // One whole AAC frame (pts and pkt_dts set), reference-counted and valid
  // during the call: a receiver that keeps it takes its own reference.
  using EmitFn = std::function<void(AVFrame* frame)>;

  // frameSize: samples per channel in one AAC frame. sampleRate: the unit of
  // the filtered frames' pts (1 / sampleRate).
  bool Init(int channels, int frameSize, int sampleFormat, int sampleRate);
  // Appends the frame's samples; emit runs for every AAC frame completed.
  void Push(const AVFrame* frame, const EmitFn& emit);
  // At the end of the stream: the buffered samples go out as a last frame
  // padded with silence, unless they all lie after endPts (AV_NOPTS_VALUE:
  // no such end); then, while the audio ends more than half a frame before
  // endPts, silent frames follow, at most maxSilentFrames of them. Nothing
  // before the first sample.
  void Finish(int64_t endPts, int maxSilentFrames, const EmitFn& emit);
  // Just after the last sample pushed; AV_NOPTS_VALUE before the first.
  int64_t EndPts() const;

  // Bytes of one AAC frame's samples.
  int CapacityBytes() const { return capacityBytes_; }
  int FillSamples() const { return fill_; }

 private:
  int64_t StartPts(const AVFrame* frame, int offset) const;
  // Gives the packer's frame a buffer of its own to fill (the receiver of
  // the last one may still hold it).
  bool MakeRoom();
  // Hands on the packer's frame stamped with pts.
  void Emit(AVFrame* frame, int64_t pts, const EmitFn& emit);
  // Fills the rest of the packer's frame with silence and hands it on.
  void EmitPadded(const EmitFn& emit);

  AvFramePtr buffer_;  // the AAC frame being filled
  AvFramePtr passed_;  // a reference to an input frame handed on as it is
  int channels_ = 0;
  int format_ = -1;
  int frameSize_ = 0;
  int sampleRate_ = 0;
  int bytesPerSample_ = 0;
  int capacityBytes_ = 0;
  bool planar_ = false;
  int64_t tolerance_ = 0;          // samples of jitter that keep the running count
  int fill_ = 0;                   // samples per channel in the buffer
  int64_t bufferPts_ = 0;          // pts of the buffer's first sample
  int64_t lastPts_ = INT64_MIN;    // pts of the last emitted frame
};
