#pragma once

#include <cstddef>
#include <cstdint>

// The byte orders a PipeWire screen stream may hand out, and their copy into
// the capture frames' BGRA order. The fourth byte of the "x" orders carries
// nothing; frames leave with it as it came (the encoder ignores it).
enum class StreamPixelOrder {
  Unknown = 0,
  BGRx,
  BGRA,
  RGBx,
  RGBA,
};

// Copies a width x height picture whose rows lie srcStride bytes apart into
// dst (rows dstStride bytes apart) in BGRA order. False for Unknown.
bool CopyToBgra(StreamPixelOrder order, const uint8_t* src, size_t srcStride, int width, int height, uint8_t* dst,
                size_t dstStride);

const char* PixelOrderName(StreamPixelOrder order);
