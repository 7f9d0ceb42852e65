#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// Timestamps and size of one queued frame.
struct FrameHeader {
  int64_t pts = 0;
  int64_t dts = 0;
  uint32_t count = 0;
};

// Hands frames from one producer to one encoder worker: a byte ring
// allocated once plus a queue of headers. A frame that does not fit beside
// the unread bytes is dropped and counted; unread bytes are never
// overwritten.
class FrameQueue {
 public:
  enum class PopResult { kEmpty, kTooLarge, kFrame };

  explicit FrameQueue(uint32_t capacity);

  // Copies count bytes in. False when the frame was dropped.
  bool Push(const uint8_t* bytes, uint32_t count, int64_t pts, int64_t dts);
  // Copies the next frame into buffer (size bytes). A frame larger than the
  // buffer is discarded whole and reported as kTooLarge.
  PopResult Pop(uint8_t* buffer, uint32_t size, FrameHeader* header);

  uint32_t Capacity() const { return capacity_; }
  uint64_t Dropped() const;
  size_t Pending() const;

  // Ring size for the video encoders: 40 bytes per pixel of the display.
  static uint32_t VideoCapacity();
  static constexpr uint32_t kAudioCapacity = 10 * 1024 * 1024;

 private:
  void CopyIn(const uint8_t* bytes, uint32_t count);
  void CopyOut(uint8_t* buffer, uint32_t count);
  void RewindIfEmpty();

  mutable std::mutex mutex_;
  const uint32_t capacity_;
  std::unique_ptr<uint8_t[]> ring_;
  uint32_t writePos_ = 0;
  uint32_t readPos_ = 0;
  uint32_t used_ = 0;
  std::deque<FrameHeader> headers_;
  uint64_t dropped_ = 0;
};
