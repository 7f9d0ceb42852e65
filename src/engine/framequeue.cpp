#include "engine/framequeue.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Frames handed to encoders in place start on a cache line, as SIMD code
// prefers.
constexpr uint32_t kAlignment = 64;

uint32_t AlignUp(uint32_t value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }
uint64_t AlignUp64(uint64_t value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

FrameQueue::FrameQueue(uint32_t capacity, Layout layout) : layout_(layout) {
  // Without the memory the ring stays empty: every Push and Reserve fails
  // and the frame is counted as dropped.
  if (capacity > 0 && !Allocate(capacity)) LOG(ERROR) << "frame queue of " << capacity << " bytes: no memory";
}

bool FrameQueue::Allocate(uint32_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Replace(capacity)) return false;
  slotStride_ = slotSize_ = 0;
  slotsUsed_.clear();
  return true;
}

bool FrameQueue::AllocateSlots(uint32_t frameSize, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (layout_ != Layout::kContiguous || frameSize == 0 || count == 0) return false;
  const uint64_t stride = AlignUp64(frameSize);
  const uint64_t capacity = stride * (count - 1) + frameSize;
  if (stride > UINT32_MAX || capacity > UINT32_MAX || !Replace(static_cast<uint32_t>(capacity))) return false;
  slotStride_ = static_cast<uint32_t>(stride);
  slotSize_ = frameSize;
  slotsUsed_.assign(count, false);
  return true;
}

// Under mutex_.
bool FrameQueue::Replace(uint32_t capacity) {
  if (!headers_.empty() || reserved_) return false;
  // Not value-initialised: a page of the ring becomes resident only when a
  // frame is written into it.
  std::unique_ptr<uint8_t[]> ring(capacity > 0 ? new (std::nothrow) uint8_t[capacity] : nullptr);
  if (capacity > 0 && !ring) return false;
  ring_ = std::move(ring);
  capacity_ = capacity;
  readPos_ = writePos_ = used_ = 0;
  return true;
}

bool FrameQueue::Push(const uint8_t* bytes, uint32_t count, int64_t pts, int64_t dts) {
  if (layout_ == Layout::kContiguous) {
    uint8_t* room = Reserve(count);
    if (room == nullptr) return false;
    if (count > 0) std::memcpy(room, bytes, count);
    Commit(pts, dts);
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (count > capacity_ - used_) {
    ++dropped_;
    return false;
  }
  headers_.push_back(FrameHeader{pts, dts, count, writePos_, count});
  CopyIn(bytes, count);
  return true;
}

FrameQueue::PopResult FrameQueue::Pop(uint8_t* buffer, uint32_t size, FrameHeader* header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (headers_.size() <= taken_) return PopResult::kEmpty;
  *header = headers_.front();
  const bool fits = header->count <= size;
  if (layout_ == Layout::kContiguous) {
    if (fits && header->count > 0) std::memcpy(buffer, ring_.get() + header->offset, header->count);
  } else if (fits) {
    CopyOut(buffer, header->count);
  } else {
    // Skip its bytes too, so the next frame starts where it should.
    readPos_ = static_cast<uint32_t>((uint64_t(readPos_) + header->count) % capacity_);
  }
  FreeFront();
  return fits ? PopResult::kFrame : PopResult::kTooLarge;
}

bool FrameQueue::FindSlot(uint32_t count, FrameHeader* slot) const {
  if (count > slotSize_) return false;
  for (size_t i = 0; i < slotsUsed_.size(); ++i) {
    if (slotsUsed_[i]) continue;
    *slot = FrameHeader{0, 0, count, static_cast<uint32_t>(i * slotStride_), slotStride_};
    return true;
  }
  return false;
}

bool FrameQueue::FindRoom(uint32_t count, FrameHeader* slot) const {
  if (slotStride_ > 0) return FindSlot(count, slot);
  if (used_ == 0) {
    if (count > capacity_) return false;
    *slot = FrameHeader{0, 0, count, 0, count};
    return true;
  }
  const uint32_t readPos = headers_.front().offset;
  const uint32_t start = std::min(AlignUp(writePos_), capacity_);
  if (writePos_ > readPos) {
    // Free: [writePos_, capacity_) then [0, readPos).
    if (capacity_ - start >= count) {
      *slot = FrameHeader{0, 0, count, start, start - writePos_ + count};
      return true;
    }
    if (readPos >= count) {
      *slot = FrameHeader{0, 0, count, 0, capacity_ - writePos_ + count};
      return true;
    }
    return false;
  }
  // Wrapped: free is [writePos_, readPos).
  if (start <= readPos && readPos - start >= count) {
    *slot = FrameHeader{0, 0, count, start, start - writePos_ + count};
    return true;
  }
  return false;
}

uint8_t* FrameQueue::Reserve(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (layout_ != Layout::kContiguous || reserved_ || !FindRoom(count, &reservation_)) {
    ++dropped_;
    return nullptr;
  }
  reserved_ = true;
  return ring_.get() + reservation_.offset;
}

void FrameQueue::Commit(int64_t pts, int64_t dts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reserved_) return;
  reserved_ = false;
  reservation_.pts = pts;
  reservation_.dts = dts;
  headers_.push_back(reservation_);
  writePos_ = reservation_.offset + reservation_.count;
  used_ += reservation_.span;
  if (slotStride_ > 0) slotsUsed_[reservation_.offset / slotStride_] = true;
}

const uint8_t* FrameQueue::Next(FrameHeader* header) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (layout_ != Layout::kContiguous || headers_.size() <= taken_) return nullptr;
  *header = headers_[taken_++];
  return ring_.get() + header->offset;
}

void FrameQueue::ReleaseOldest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (taken_ == 0) return;
  --taken_;
  FreeFront();
}

void FrameQueue::FreeFront() {
  if (slotStride_ > 0) slotsUsed_[headers_.front().offset / slotStride_] = false;
  used_ -= headers_.front().span;
  headers_.pop_front();
  // An encoder that keeps up empties the queue after every frame; starting
  // over at the front then keeps the touched (resident) part of the ring to
  // the first few pictures instead of all of it.
  if (used_ == 0 && !reserved_) readPos_ = writePos_ = 0;
}

uint64_t FrameQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

size_t FrameQueue::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return headers_.size() - taken_;
}

void FrameQueue::CopyIn(const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;  // an empty frame may come without a buffer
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
  if (count == 0) return;
  const uint32_t tail = capacity_ - readPos_;
  if (count > tail) {
    std::memcpy(buffer, ring_.get() + readPos_, tail);
    std::memcpy(buffer + tail, ring_.get(), count - tail);
    readPos_ = count - tail;
  } else {
    std::memcpy(buffer, ring_.get() + readPos_, count);
    readPos_ = (readPos_ + count) % capacity_;
  }
}
