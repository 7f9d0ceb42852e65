#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "capture/capturetypes.h"
#include "core/avptr.h"

// The part of a width x height yuv420p picture that converting `rect`
// rewrites: `rect` widened outward to even edges (whole 2x2 blocks, as a
// chroma sample is the mean of its four pixels) and clipped to the picture.
// False when nothing of it lies inside.
bool WholeBlocks(const ScreenRect& rect, int width, int height, ScreenRect* blocks);

// Converts captured frames to the encoder's pixel format and size. The
// destination frame and buffer are reused: a result is valid until the next
// conversion.
//
// BGRA to yuv420p at the same size (the usual screen recording) goes through
// libyuv: limited range BT.601, each chroma sample the mean of its 2x2
// pixels. Scaling and other formats go through swscale.
//
// Threads: Init and Release on the owner's thread while no frames flow; the
// conversions on the single screen-capture thread.
class SwsHelper {
 public:
  SwsHelper() = default;
  ~SwsHelper() { Release(); }

  int Init(int srcFormat, int srcWidth, int srcHeight, int dstFormat, int dstWidth, int dstHeight);
  // The converted picture packed with alignment 1.
  int ScaleToBuffer(const AVFrame* source, uint8_t** buffer, int* size);
  // The converted picture packed into dst, which holds BufferSize() bytes.
  int ScaleInto(const AVFrame* source, uint8_t* dst);
  int BufferSize() const { return bufferSize_; }
  // The converted picture as a frame carrying the source's timestamps.
  int ScaleToFrame(const AVFrame* source, AVFrame** frame);
  void Release();

  // Whether ConvertRectsInto can work: the same-size BGRA to yuv420p
  // conversion, where each output pixel depends only on its own 2x2 block.
  bool CanConvertRects() const;
  // Converts only `rects` of source (frame pixels) into dst, a packed picture
  // as ScaleInto writes it that already holds the conversion of an earlier
  // frame of the same size. Each rectangle is widened outward to even edges
  // and clipped to the frame; overlaps are converted twice, to the same
  // result. False, and nothing written, when this conversion cannot do that.
  bool ConvertRectsInto(const AVFrame* source, const std::vector<ScreenRect>& rects, uint8_t* dst);

 private:
  int Scale(const AVFrame* source);
  // source into the planes of a yuv420p picture, with swscale or libyuv.
  int Convert(const AVFrame* source, uint8_t* const planes[4], const int strides[4]);
  // Whether source is what the libyuv conversion was set up for.
  bool DirectFits(const AVFrame* source) const;

  std::atomic<bool> initialized_{false};
  AvFramePtr frame_;
  AvBytesPtr buffer_;
  int bufferSize_ = 0;
  SwsContextPtr context_;
  // Same-size BGRA to yuv420p: converted with libyuv.
  bool direct_ = false;
  int srcWidth_ = 0;
  int srcHeight_ = 0;
};
