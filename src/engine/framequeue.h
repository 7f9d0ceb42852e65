#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// Timestamps and size of one queued frame.
struct FrameHeader {
  int64_t pts = 0;
  int64_t dts = 0;
  uint32_t count = 0;
  uint32_t offset = 0;  // where its bytes start in the ring
  uint32_t span = 0;    // ring bytes it holds, including any skipped tail
};

// Hands frames from one producer to one encoder worker: a byte ring
// allocated once (Allocate, before the first frame) plus a queue of headers. A frame that does not fit beside
// the unread bytes is dropped and counted; unread bytes are never
// overwritten.
//
// Two layouts. kSplit packs the ring tight: a frame may wrap around its end
// (Push/Pop copy in and out). kContiguous keeps every frame in one piece,
// skipping the ring's tail when needed, so that the producer can write
// straight into the ring (Reserve/Commit) and the consumer can use a frame
// where it lies (Next/ReleaseOldest) without copying it.
class FrameQueue {
 public:
  enum class PopResult { kEmpty, kTooLarge, kFrame };
  enum class Layout { kSplit, kContiguous };

  // A capacity of 0 leaves the ring to Allocate or AllocateSlots.
  explicit FrameQueue(uint32_t capacity = 0, Layout layout = Layout::kSplit);

  // A ring of `capacity` bytes in place of the one there, while no frame is
  // queued or reserved. False (the ring unchanged) when one is, or when the
  // memory cannot be had. The ring's pages are touched only as frames are
  // written into them.
  bool Allocate(uint32_t capacity);
  // kContiguous only, as Allocate: room for `count` frames of at most
  // `frameSize` bytes, one slot each, every frame in the lowest slot free.
  // So the slots touched, and with them the resident memory, are only as
  // many as the queue ever held at once (two while the consumer keeps up),
  // not all of them once the frames have gone round.
  bool AllocateSlots(uint32_t frameSize, uint32_t count);

  // Producer: copies count bytes in. False when the frame was dropped.
  bool Push(const uint8_t* bytes, uint32_t count, int64_t pts, int64_t dts);
  // Consumer: copies the next frame into buffer (size bytes) and frees it. A
  // frame larger than the buffer is discarded whole (kTooLarge).
  PopResult Pop(uint8_t* buffer, uint32_t size, FrameHeader* header);

  // kContiguous only. Producer: count bytes to fill, or null when they do
  // not fit (the frame is dropped and counted); then Commit publishes them.
  uint8_t* Reserve(uint32_t count);
  void Commit(int64_t pts, int64_t dts);
  // kContiguous only. Consumer: the next frame, in place, or null. Its bytes
  // stay valid (and unwritten) until ReleaseOldest frees it; frames are
  // released in the order Next gave them.
  const uint8_t* Next(FrameHeader* header);
  void ReleaseOldest();

  uint32_t Capacity() const { return capacity_; }
  uint64_t Dropped() const;
  // Frames queued and not yet taken by Pop or Next.
  size_t Pending() const;

  static constexpr uint32_t kAudioCapacity = 10 * 1024 * 1024;

 private:
  bool FindRoom(uint32_t count, FrameHeader* slot) const;
  bool FindSlot(uint32_t count, FrameHeader* slot) const;
  bool Replace(uint32_t capacity);
  void CopyIn(const uint8_t* bytes, uint32_t count);
  void CopyOut(uint8_t* buffer, uint32_t count);
  void FreeFront();

  mutable std::mutex mutex_;
  uint32_t capacity_ = 0;
  const Layout layout_;
  std::unique_ptr<uint8_t[]> ring_;
  uint32_t writePos_ = 0;
  uint32_t readPos_ = 0;  // kSplit
  uint32_t used_ = 0;
  std::deque<FrameHeader> headers_;
  size_t taken_ = 0;      // headers at the front handed out by Next
  bool reserved_ = false;
  FrameHeader reservation_;
  uint64_t dropped_ = 0;
  uint32_t slotStride_ = 0;        // AllocateSlots; 0: a ring
  uint32_t slotSize_ = 0;
  std::vector<bool> slotsUsed_;
};
