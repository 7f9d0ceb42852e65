#include "engine/framequeue.h"

#include <algorithm>
#include <cstring>

#include "capture/displaymode.h"

FrameQueue::FrameQueue(uint32_t capacity)
    : capacity_(capacity), ring_(new uint8_t[capacity]) {}

uint32_t FrameQueue::VideoCapacity() {
  const ScreenRect& mode = DisplayModeRect();
  const uint64_t bytes = uint64_t(RectWidth(mode)) * uint64_t(RectHeight(mode)) * 40u;
  // Giant virtual screens would overflow 32 bits; 1 GiB is plenty.
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, 1u << 30));
}

bool FrameQueue::Push(const uint8_t* bytes, uint32_t count, int64_t pts, int64_t dts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count > capacity_ - used_) {
    ++dropped_;
    return false;
  }
  CopyIn(bytes, count);
  headers_.push_back(FrameHeader{pts, dts, count});
  return true;
}

FrameQueue::PopResult FrameQueue::Pop(uint8_t* buffer, uint32_t size, FrameHeader* header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (headers_.empty()) return PopResult::kEmpty;
  *header = headers_.front();
  headers_.pop_front();
  if (header->count > size) {
    // Skip its bytes too, so the next frame starts where it should.
    readPos_ = static_cast<uint32_t>((uint64_t(readPos_) + header->count) % capacity_);
    used_ -= header->count;
    RewindIfEmpty();
    return PopResult::kTooLarge;
  }
  CopyOut(buffer, header->count);
  RewindIfEmpty();
  return PopResult::kFrame;
}

uint64_t FrameQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

size_t FrameQueue::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return headers_.size();
}

// An encoder that keeps up empties the queue after every frame; starting
// over at the front then keeps the touched (resident) part of the ring to
// the first few pictures instead of all of it.
void FrameQueue::RewindIfEmpty() {
  if (used_ == 0) readPos_ = writePos_ = 0;
}

void FrameQueue::CopyIn(const uint8_t* bytes, uint32_t count) {
  const uint32_t tail = capacity_ - writePos_;
  if (count > tail) {
    std::memcpy(ring_.get() + writePos_, bytes, tail);
    std::memcpy(ring_.get(), bytes + tail, count - tail);
    writePos_ = count - tail;
  } else {
    std::memcpy(ring_.get() + writePos_, bytes, count);
    writePos_ = (writePos_ + count) % capacity_;
  }
  used_ += count;
}

void FrameQueue::CopyOut(uint8_t* buffer, uint32_t count) {
  const uint32_t tail = capacity_ - readPos_;
  if (count > tail) {
    std::memcpy(buffer, ring_.get() + readPos_, tail);
    std::memcpy(buffer + tail, ring_.get(), count - tail);
    readPos_ = count - tail;
  } else {
    std::memcpy(buffer, ring_.get() + readPos_, count);
    readPos_ = (readPos_ + count) % capacity_;
  }
  used_ -= count;
}
