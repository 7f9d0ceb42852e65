/*
 * Draws the pointer in software onto a captured frame. DrawPointer first turns away shapes whose
 * rows or buffer are too small for their stated size, then moves the pointer position into frame
 * coordinates and clips the shape to a span of rows and a span of columns. Both spans count in
 * shape pixels, so the drawing loops add left and top only to address the frame, and they rely on
 * the clipping instead of testing bounds again. The frame's own alpha byte survives in every
 * drawing mode.
 */
#include "capture/win/dxgipointer.h"

#include <algorithm>

namespace {

struct Span {
  int first;
  int last;  // exclusive
};

inline uint32_t ReadPixel(const uint8_t* frame, size_t index) {
  const uint8_t* p = frame + index * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void WritePixel(uint8_t* frame, size_t index, uint32_t value) {
  uint8_t* p = frame + index * 4;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// Straight-alpha source-over of one BGRA pixel onto another.
inline uint32_t Blend(uint32_t source, uint32_t target) {
  const uint32_t alpha = source >> 24;
  if (alpha == 0xff) return (source & 0x00ffffff) | (target & 0xff000000);
  uint32_t result = target & 0xff000000;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (source >> shift) & 0xff;
    const uint32_t t = (target >> shift) & 0xff;
    // Adding 127 rounds to the nearest value: s = 200, t = 101 and alpha = 128 give (25600 + 12827
    // + 127) / 255 = 151, where plain division would give 150.
    result |= ((s * alpha + t * (255 - alpha) + 127) / 255) << shift;
  }
  return result;
}

void DrawMonochrome(const PointerState& pointer, Span rows, Span columns, int left, int top, int frameWidth,
                    uint8_t* frame) {
  const DXGI_OUTDUPL_POINTER_SHAPE_INFO& shape = pointer.shapeInfo;
  const uint8_t* bits = pointer.shapeBuffer.get();
  // Height counts both masks, the AND mask stacked above the XOR mask: 64 rows with a pitch of 4
  // are a 32-row pointer whose XOR bits start at byte 128.
  const UINT xorOffset = (shape.Height / 2) * shape.Pitch;
  for (int i = rows.first; i < rows.last; ++i) {
    for (int j = columns.first; j < columns.last; ++j) {
      // The leftmost pixel is the highest bit, so column 10 is mask 0x20 in byte 1 of the row.
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (j % 8));
      const size_t byte = static_cast<size_t>(i) * shape.Pitch + j / 8;
      const bool andBit = (bits[byte] & mask) != 0;
      const bool xorBit = (bits[xorOffset + byte] & mask) != 0;
      const size_t index = static_cast<size_t>(top + i) * frameWidth + left + j;
      const uint32_t pixel = ReadPixel(frame, index);
      // AND 0 gives black, or white with XOR 1; AND 1 keeps the pixel, or inverts it with XOR 1.
      WritePixel(frame, index, (pixel & (andBit ? 0xffffffffu : 0xff000000u)) ^ (xorBit ? 0x00ffffffu : 0u));
    }
  }
}

void DrawColour(const PointerState& pointer, Span rows, Span columns, int left, int top, int frameWidth,
                uint8_t* frame) {
  const DXGI_OUTDUPL_POINTER_SHAPE_INFO& shape = pointer.shapeInfo;
  const bool masked = shape.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR;
  for (int i = rows.first; i < rows.last; ++i) {
    const uint8_t* sourceRow = pointer.shapeBuffer.get() + static_cast<size_t>(i) * shape.Pitch;
    for (int j = columns.first; j < columns.last; ++j) {
      const uint32_t source = ReadPixel(sourceRow, j);
      const size_t index = static_cast<size_t>(top + i) * frameWidth + left + j;
      const uint32_t target = ReadPixel(frame, index);
      uint32_t result;
      if (!masked) {
        result = Blend(source, target);
      } else if ((source >> 24) == 0) {
        result = (source & 0x00ffffff) | (target & 0xff000000);
      } else {
        result = target ^ (source & 0x00ffffff);
      }
      WritePixel(frame, index, result);
    }
  }
}

}  // namespace

void DrawPointer(const PointerState& pointer, const ScreenRect& frameRect, uint8_t* frame) {
  const DXGI_OUTDUPL_POINTER_SHAPE_INFO& shape = pointer.shapeInfo;
  if (!pointer.visible || !pointer.shapeBuffer || shape.Width == 0 || shape.Height == 0) return;
  // Widened to 64 bits so that a large pitch times height cannot wrap and pass the test.
  if (static_cast<uint64_t>(shape.Pitch) * shape.Height > pointer.shapeBufferSize) return;
  const bool monochrome = shape.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  if (!monochrome && shape.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR &&
      shape.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR) {
    return;
  }
  if (monochrome ? shape.Pitch * 8 < shape.Width : shape.Pitch < shape.Width * 4) return;
  const int frameWidth = RectWidth(frameRect);
  const int frameHeight = RectHeight(frameRect);
  const int left = pointer.position.x - frameRect.left;
  const int top = pointer.position.y - frameRect.top;
  const int shapeRows = static_cast<int>(monochrome ? shape.Height / 2 : shape.Height);
  // With 32 shape rows and a 1080-row frame, top = -5 leaves rows 5 to 31 and top = 1070 leaves
  // rows 0 to 9.
  const Span rows{std::max(0, -top), std::min(shapeRows, frameHeight - top)};
  const Span columns{std::max(0, -left), std::min(static_cast<int>(shape.Width), frameWidth - left)};
  if (rows.first >= rows.last || columns.first >= columns.last) return;
  if (monochrome) {
    DrawMonochrome(pointer, rows, columns, left, top, frameWidth, frame);
  } else {
    DrawColour(pointer, rows, columns, left, top, frameWidth, frame);
  }
}
