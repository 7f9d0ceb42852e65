#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "capture/capturetypes.h"
#include "core/avptr.h"

// Converts captured frames to the encoder's pixel format and size. The
// destination frame and buffer are reused: a result is valid until the next
// conversion.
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
  // Converts only the given rectangles of source into dst, a picture of
  // BufferSize() bytes that holds the conversion of an earlier frame of the
  // same size. False, with nothing written, where that is not possible.
  bool ConvertRectsInto(const AVFrame* source, const std::vector<ScreenRect>& rects, uint8_t* dst);
  // The converted picture as a frame carrying the source's timestamps.
  int ScaleToFrame(const AVFrame* source, AVFrame** frame);
  void Release();

 private:
  int Scale(const AVFrame* source);

  std::atomic<bool> initialized_{false};
  AvFramePtr frame_;
  AvBytesPtr buffer_;
  int bufferSize_ = 0;
  SwsContextPtr context_;
};
