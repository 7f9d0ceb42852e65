#pragma once

#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

// Packs filtered audio frames of any length into whole AAC frames. Each AAC
// frame carries the time of its own first sample, so timestamps strictly
// increase by the frame size while the input is continuous, and follow the
// input when it jumps.
//
// Used by one thread (the audio filter's worker).
class AacFramePacker {
 public:
  using EmitFn = std::function<void(const uint8_t* bytes, int size, int64_t pts)>;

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

  int CapacityBytes() const { return static_cast<int>(buffer_.size()); }
  int FillSamples() const { return fill_; }

 private:
  int64_t StartPts(const AVFrame* frame, int offset) const;
  // Fills the rest of the buffer with silence and hands it on.
  void EmitPadded(const EmitFn& emit);

  std::vector<uint8_t> buffer_;
  int channels_ = 0;
  int format_ = -1;
  int frameSize_ = 0;
  int bytesPerSample_ = 0;
  bool planar_ = false;
  int64_t tolerance_ = 0;          // samples of jitter that keep the running count
  int fill_ = 0;                   // samples per channel in the buffer
  int64_t bufferPts_ = 0;          // pts of the buffer's first sample
  int64_t lastPts_ = INT64_MIN;    // pts of the last emitted frame
};
