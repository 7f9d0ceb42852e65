// FrameQueue: the byte ring between a producer and an encoder worker.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/framequeue.h"

namespace {

// Bytes that tell frames and positions apart: frame id mixed with index.
std::vector<uint8_t> Pattern(uint32_t id, uint32_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(id * 31u + i * 7u + (i >> 8));
  return bytes;
}

bool PushPattern(FrameQueue& queue, uint32_t id, uint32_t count) {
  const std::vector<uint8_t> bytes = Pattern(id, count);
  return queue.Push(bytes.data(), count, 1000 + id, 2000 + id);
}

// Pops one frame and checks it is frame `id` of `count` bytes, intact.
void ExpectFrame(FrameQueue& queue, uint32_t id, uint32_t count, uint32_t bufferSize = 4096) {
  std::vector<uint8_t> buffer(bufferSize, 0xEE);
  FrameHeader header;
  ASSERT_EQ(queue.Pop(buffer.data(), bufferSize, &header), FrameQueue::PopResult::kFrame) << "frame " << id;
  EXPECT_EQ(header.count, count);
  EXPECT_EQ(header.pts, 1000 + int64_t(id));
  EXPECT_EQ(header.dts, 2000 + int64_t(id));
  buffer.resize(count);
  EXPECT_EQ(buffer, Pattern(id, count)) << "bytes of frame " << id;
}

TEST(FrameQueueTest, RoundTripAcrossTheRingEndKeepsBytesIntact) {
  FrameQueue queue(100);
  ASSERT_TRUE(PushPattern(queue, 1, 60));
  ASSERT_TRUE(PushPattern(queue, 2, 30));  // 60..90
  ExpectFrame(queue, 1, 60);               // frees 0..60 while frame 2 stays
  ASSERT_TRUE(PushPattern(queue, 3, 50));  // 90..100 then 0..40: wraps
  ASSERT_TRUE(PushPattern(queue, 4, 15));  // 40..55
  EXPECT_EQ(queue.Pending(), 3u);
  ExpectFrame(queue, 2, 30);
  ExpectFrame(queue, 3, 50);
  ExpectFrame(queue, 4, 15);
  EXPECT_EQ(queue.Pending(), 0u);
  EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(FrameQueueTest, PopOfEmptyQueueReportsEmpty) {
  FrameQueue queue(64);
  uint8_t buffer[64];
  FrameHeader header;
  EXPECT_EQ(queue.Pop(buffer, sizeof(buffer), &header), FrameQueue::PopResult::kEmpty);
}

TEST(FrameQueueTest, PushThatDoesNotFitIsDroppedAndCountedWithoutTouchingUnreadBytes) {
  FrameQueue queue(100);
  ASSERT_TRUE(PushPattern(queue, 1, 60));
  EXPECT_FALSE(PushPattern(queue, 2, 41));   // 40 free
  EXPECT_FALSE(PushPattern(queue, 3, 101));  // larger than the whole ring
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(queue.Pending(), 1u);
  ASSERT_TRUE(PushPattern(queue, 4, 40));  // exactly the free space
  EXPECT_FALSE(PushPattern(queue, 5, 1));
  EXPECT_EQ(queue.Dropped(), 3u);
  ExpectFrame(queue, 1, 60);
  ExpectFrame(queue, 4, 40);
  // Emptied: the whole capacity is free again.
  ASSERT_TRUE(PushPattern(queue, 6, 100));
  ExpectFrame(queue, 6, 100);
}

TEST(FrameQueueTest, FrameLargerThanPopBufferIsSkippedWholeAndQueueStaysConsistent) {
  FrameQueue queue(100);
  ASSERT_TRUE(PushPattern(queue, 1, 60));
  ASSERT_TRUE(PushPattern(queue, 2, 20));  // 60..80
  ExpectFrame(queue, 1, 60);
  ASSERT_TRUE(PushPattern(queue, 3, 50));  // 80..100, 0..30: wraps
  ASSERT_TRUE(PushPattern(queue, 4, 10));  // 30..40
  ExpectFrame(queue, 2, 20, 40);

  // Frame 3 (50 bytes, wrapped) does not fit a 40-byte buffer.
  std::vector<uint8_t> buffer(40, 0xEE);
  FrameHeader header;
  EXPECT_EQ(queue.Pop(buffer.data(), 40, &header), FrameQueue::PopResult::kTooLarge);
  EXPECT_EQ(header.count, 50u);
  EXPECT_EQ(header.pts, 1003);
  EXPECT_EQ(buffer, std::vector<uint8_t>(40, 0xEE)) << "nothing is copied for a skipped frame";

  // Its bytes are gone too: the next frame comes out intact and the space
  // frame 3 took is free again (90 bytes after frame 4).
  ExpectFrame(queue, 4, 10, 40);
  ASSERT_TRUE(PushPattern(queue, 5, 90));
  ASSERT_TRUE(PushPattern(queue, 6, 10));
  EXPECT_FALSE(PushPattern(queue, 7, 1));
  ExpectFrame(queue, 5, 90, 100);
  ExpectFrame(queue, 6, 10, 100);
  EXPECT_EQ(queue.Pending(), 0u);
}

TEST(FrameQueueTest, EmptyFrameIsCarriedAsHeaderOnly) {
  FrameQueue queue(16);
  ASSERT_TRUE(queue.Push(nullptr, 0, 7, 8));
  ASSERT_TRUE(PushPattern(queue, 1, 16));
  uint8_t buffer[16];
  FrameHeader header;
  ASSERT_EQ(queue.Pop(buffer, sizeof(buffer), &header), FrameQueue::PopResult::kFrame);
  EXPECT_EQ(header.count, 0u);
  EXPECT_EQ(header.pts, 7);
  ExpectFrame(queue, 1, 16, 16);
}

// Random pushes and pops against a simple model: whatever the sizes, every
// frame either comes out intact and in order, is reported too large, or was
// refused at push time because the unread bytes left no room.
TEST(FrameQueueTest, RandomTrafficMatchesModel) {
  constexpr uint32_t kCapacity = 1000;
  FrameQueue queue(kCapacity);
  std::mt19937 random(12345);
  std::deque<std::pair<uint32_t, uint32_t>> model;  // id, count
  uint32_t used = 0;
  uint64_t dropped = 0;
  uint32_t nextId = 0;
  std::vector<uint8_t> buffer(kCapacity);
  for (int step = 0; step < 20000; ++step) {
    if (random() % 2 == 0) {
      const uint32_t count = 1 + random() % 400;
      const uint32_t id = nextId++;
      const bool fits = count <= kCapacity - used;
      ASSERT_EQ(PushPattern(queue, id, count), fits) << "step " << step;
      if (fits) {
        model.emplace_back(id, count);
        used += count;
      } else {
        ++dropped;
      }
    } else {
      const uint32_t size = 100 + random() % 400;
      FrameHeader header;
      const FrameQueue::PopResult result = queue.Pop(buffer.data(), size, &header);
      if (model.empty()) {
        ASSERT_EQ(result, FrameQueue::PopResult::kEmpty);
        continue;
      }
      const auto [id, count] = model.front();
      model.pop_front();
      used -= count;
      ASSERT_EQ(header.count, count) << "step " << step;
      ASSERT_EQ(header.pts, 1000 + int64_t(id));
      if (count > size) {
        ASSERT_EQ(result, FrameQueue::PopResult::kTooLarge);
      } else {
        ASSERT_EQ(result, FrameQueue::PopResult::kFrame);
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + count, Pattern(id, count).begin()))
            << "bytes of frame " << id << " at step " << step;
      }
    }
    ASSERT_EQ(queue.Pending(), model.size());
  }
  EXPECT_EQ(queue.Dropped(), dropped);
  EXPECT_GT(dropped, 0u);
}

// One producer, one consumer: every frame is either delivered intact and in
// order or counted as dropped.
TEST(FrameQueueTest, ConcurrentProducerAndConsumerLoseNothingUncounted) {
  FrameQueue queue(4096);
  constexpr uint32_t kFrames = 20000;
  std::atomic<bool> producerDone{false};
  std::thread producer([&] {
    for (uint32_t id = 0; id < kFrames; ++id) PushPattern(queue, id, 100 + id % 300);
    producerDone = true;
  });
  std::vector<uint8_t> buffer(4096);
  uint32_t received = 0;
  int64_t lastPts = -1;
  bool intact = true;
  for (;;) {
    FrameHeader header;
    const FrameQueue::PopResult result = queue.Pop(buffer.data(), 4096, &header);
    if (result == FrameQueue::PopResult::kEmpty) {
      if (producerDone && queue.Pending() == 0) break;
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, FrameQueue::PopResult::kFrame);
    const uint32_t id = static_cast<uint32_t>(header.pts - 1000);
    ASSERT_GT(header.pts, lastPts);
    lastPts = header.pts;
    intact = intact &&
             std::equal(buffer.begin(), buffer.begin() + header.count, Pattern(id, header.count).begin());
    ++received;
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(received + queue.Dropped(), kFrames);
}

// AllocateSlots(size, n) takes exactly n frames of up to that size in
// place, each in the lowest slot free, and no more.
TEST(FrameQueueTest, SlotsHoldThatManyFramesLowestFirst) {
  struct Case {
    uint32_t size;
    uint32_t count;
  };
  for (const Case c : {Case{115200, 16}, Case{345600, 16}, Case{3110400, 4}, Case{1001, 5}, Case{64, 3}, Case{7, 1}}) {
    SCOPED_TRACE(std::to_string(c.count) + " frames of " + std::to_string(c.size));
    FrameQueue queue(0, FrameQueue::Layout::kContiguous);
    ASSERT_TRUE(queue.AllocateSlots(c.size, c.count));
    const uint32_t stride = (c.size + 63) / 64 * 64;
    EXPECT_EQ(queue.Capacity(), stride * (c.count - 1) + c.size);
    FrameHeader header;
    int64_t pts = 0;
    const uint8_t* base = nullptr;
    for (int round = 0; round < 3; ++round) {
      for (uint32_t i = 0; i < c.count; ++i) {
        uint8_t* place = queue.Reserve(i == 0 ? c.size : c.size - c.size / 3);
        ASSERT_NE(place, nullptr) << "round " << round << ", frame " << i;
        if (base == nullptr) base = place;
        EXPECT_EQ(place, base + i * stride) << "round " << round << ", frame " << i;
        queue.Commit(++pts, pts);
      }
      EXPECT_EQ(queue.Reserve(c.size), nullptr) << "one more does not fit";
      EXPECT_EQ(queue.Reserve(1), nullptr) << "one more does not fit";
      // The consumer takes the oldest; its slot, the first, goes to the
      // next frame.
      ASSERT_EQ(queue.Next(&header), base);
      queue.ReleaseOldest();
      EXPECT_EQ(queue.Reserve(c.size), base);
      queue.Commit(++pts, pts);
      while (queue.Next(&header) != nullptr) queue.ReleaseOldest();
    }
    EXPECT_EQ(queue.Dropped(), 6u);
    EXPECT_EQ(queue.Reserve(c.size + 1), nullptr) << "larger than a slot";
  }
  FrameQueue queue(0, FrameQueue::Layout::kContiguous);
  EXPECT_FALSE(queue.AllocateSlots(1u << 30, 8)) << "past 32 bits";
  EXPECT_FALSE(queue.AllocateSlots(0, 8));
  FrameQueue split(0);
  EXPECT_FALSE(split.AllocateSlots(100, 8)) << "only the contiguous layout";
  EXPECT_EQ(FrameQueue::kAudioCapacity, 10485760u);
}

// A consumer that keeps up holds one frame while the next is written: the
// frames then take turns in the first two slots, however long it goes on,
// and the rest of the queue is never written (never becomes resident).
TEST(FrameQueueTest, SlotsOfAConsumerThatKeepsUpStayTwo) {
  FrameQueue queue(0, FrameQueue::Layout::kContiguous);
  ASSERT_TRUE(queue.AllocateSlots(1000, 8));
  std::set<const uint8_t*> places;
  FrameHeader header;
  ASSERT_NE(queue.Reserve(1000), nullptr);
  queue.Commit(0, 0);
  for (int i = 1; i < 200; ++i) {
    ASSERT_NE(queue.Next(&header), nullptr);  // the consumer takes the oldest
    uint8_t* place = queue.Reserve(1000);     // the producer writes the next
    ASSERT_NE(place, nullptr);
    places.insert(place);
    queue.Commit(i, i);
    queue.ReleaseOldest();  // done with the oldest
  }
  EXPECT_EQ(places.size(), 2u);
  EXPECT_EQ(queue.Dropped(), 0u);
}

// Allocate gives the ring a new size while nothing is queued, and refuses
// while a frame is queued or reserved. Without a ring every frame drops.
TEST(FrameQueueTest, AllocateOnlyWhileEmpty) {
  FrameQueue queue(0, FrameQueue::Layout::kContiguous);
  EXPECT_EQ(queue.Capacity(), 0u);
  EXPECT_EQ(queue.Reserve(100), nullptr);
  EXPECT_EQ(queue.Dropped(), 1u);
  ASSERT_TRUE(queue.Allocate(1000));
  EXPECT_EQ(queue.Capacity(), 1000u);
  ASSERT_NE(queue.Reserve(600), nullptr);
  EXPECT_FALSE(queue.Allocate(2000)) << "a frame is reserved";
  queue.Commit(1, 1);
  EXPECT_FALSE(queue.Allocate(2000)) << "a frame is queued";
  EXPECT_EQ(queue.Capacity(), 1000u);
  FrameHeader header;
  ASSERT_NE(queue.Next(&header), nullptr);
  queue.ReleaseOldest();
  ASSERT_TRUE(queue.Allocate(2000));
  EXPECT_NE(queue.Reserve(1500), nullptr);

  FrameQueue split(0);
  const std::vector<uint8_t> bytes = Pattern(3, 10);
  EXPECT_FALSE(split.Push(bytes.data(), 10, 1, 1));
  ASSERT_TRUE(split.Allocate(64));
  EXPECT_TRUE(split.Push(bytes.data(), 10, 2, 2));
  std::vector<uint8_t> out(10);
  ASSERT_EQ(split.Pop(out.data(), 10, &header), FrameQueue::PopResult::kFrame);
  EXPECT_EQ(out, bytes);
}

}  // namespace

namespace {

// The in-place layout the video encoders use.
TEST(FrameQueueContiguousTest, FramesAreWrittenAndReadInPlace) {
  FrameQueue queue(1000, FrameQueue::Layout::kContiguous);
  uint8_t* slot = queue.Reserve(300);
  ASSERT_NE(slot, nullptr);
  const std::vector<uint8_t> bytes = Pattern(1, 300);
  std::copy(bytes.begin(), bytes.end(), slot);
  EXPECT_EQ(queue.Pending(), 0u) << "not visible before Commit";
  queue.Commit(10, 11);
  FrameHeader header;
  const uint8_t* read = queue.Next(&header);
  ASSERT_EQ(read, slot) << "the consumer reads where the producer wrote";
  EXPECT_EQ(header.pts, 10);
  EXPECT_EQ(header.dts, 11);
  EXPECT_EQ(std::vector<uint8_t>(read, read + 300), bytes);
  EXPECT_EQ(queue.Pending(), 0u);
  queue.ReleaseOldest();
}

TEST(FrameQueueContiguousTest, FramesInUseAreNeverOverwrittenAndWrapKeepsThemWhole) {
  FrameQueue queue(1000, FrameQueue::Layout::kContiguous);
  ASSERT_TRUE(PushPattern(queue, 1, 400));  // 0..400
  ASSERT_TRUE(PushPattern(queue, 2, 400));  // 448..848 (aligned)
  FrameHeader header;
  const uint8_t* first = queue.Next(&header);  // frame 1 taken, in use
  ASSERT_NE(first, nullptr);
  // 152 bytes left at the end and frame 1 still in use at the front.
  EXPECT_EQ(queue.Reserve(300), nullptr);
  EXPECT_EQ(queue.Dropped(), 1u);
  queue.ReleaseOldest();  // frame 1 done: the front is free again
  uint8_t* wrapped = queue.Reserve(300);
  ASSERT_NE(wrapped, nullptr);
  const std::vector<uint8_t> third = Pattern(3, 300);
  std::copy(third.begin(), third.end(), wrapped);
  queue.Commit(1003, 2003);

  const uint8_t* second = queue.Next(&header);
  EXPECT_EQ(header.pts, 1002);
  EXPECT_EQ(std::vector<uint8_t>(second, second + 400), Pattern(2, 400));
  const uint8_t* last = queue.Next(&header);
  EXPECT_EQ(header.pts, 1003);
  EXPECT_EQ(std::vector<uint8_t>(last, last + 300), third);
  EXPECT_EQ(queue.Next(&header), nullptr);
  queue.ReleaseOldest();
  queue.ReleaseOldest();
  // Empty again: the whole ring is available.
  EXPECT_NE(queue.Reserve(1000), nullptr);
}

TEST(FrameQueueContiguousTest, PushAndPopWorkOnTheSameLayout) {
  FrameQueue queue(1000, FrameQueue::Layout::kContiguous);
  for (uint32_t id = 1; id <= 20; ++id) {
    ASSERT_TRUE(PushPattern(queue, id, 150 + id));
    ExpectFrame(queue, id, 150 + id);
  }
  EXPECT_EQ(queue.Dropped(), 0u);
}

}  // namespace
