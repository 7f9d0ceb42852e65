// DrainFrameQueue: the queue-to-encoder loop shared by the encoders.

#include <gtest/gtest.h>

#include <vector>

#include "engine/encoderloop.h"

namespace {

// Runs the drain loop over a queue filled beforehand and records what reaches its callbacks. Every
// byte of a frame is its pts and its dts is pts + 1, so the encode callback can tell from the
// header alone which bytes the buffer must hold.
void PushBytes(FrameQueue& queue, uint32_t count, int64_t pts) {
  std::vector<uint8_t> bytes(count, static_cast<uint8_t>(pts));
  ASSERT_TRUE(queue.Push(bytes.data(), count, pts, pts + 1));
}

struct DrainCase {
  const char* name;
  std::vector<uint32_t> counts;  // queued frames, pts = index
  int failAtPts;                 // encode fails for this pts; -1 never
  std::vector<int64_t> encoded;  // pts handed to encode, in order
  int errors;                    // onError(-1) calls
  // Skipped frames and the failing one have left the queue. With three frames and a failure at pts
  // 1, only pts 2 remains.
  size_t leftQueued;
};

class DrainFrameQueueTest : public testing::TestWithParam<DrainCase> {};

TEST_P(DrainFrameQueueTest, EncodesInOrderSkippingWhatCannotBeEncoded) {
  const DrainCase& c = GetParam();
  FrameQueue queue(4096);
  for (size_t i = 0; i < c.counts.size(); ++i) PushBytes(queue, c.counts[i], int64_t(i));

  // The size is also the limit passed to the loop: a frame of 64 bytes fits, one of 65 is skipped
  // without an error.
  std::vector<uint8_t> buffer(64);
  std::vector<int64_t> encoded;
  int errors = 0;
  DrainFrameQueue(
      queue, static_cast<uint32_t>(buffer.size()), [&] { return buffer.data(); },
      [&](const FrameHeader& header) {
        // Recorded before the result is chosen, so a failing frame is listed too.
        encoded.push_back(header.pts);
        EXPECT_EQ(header.dts, header.pts + 1);
        EXPECT_EQ(buffer[0], static_cast<uint8_t>(header.pts)) << "the frame's bytes are in the buffer";
        return header.pts == c.failAtPts ? -1 : 0;
      },
      [&](int code) {
        EXPECT_EQ(code, -1);
        ++errors;
      });
  EXPECT_EQ(encoded, c.encoded);
  EXPECT_EQ(errors, c.errors);
  EXPECT_EQ(queue.Pending(), c.leftQueued);
}

// The names become part of the test names, where GoogleTest allows no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, DrainFrameQueueTest,
                         testing::Values(DrainCase{"AllFrames", {64, 64, 10}, -1, {0, 1, 2}, 0, 0},
                                         DrainCase{"EmptyQueue", {}, -1, {}, 0, 0},
                                         DrainCase{"TooLargeSkipped", {64, 65, 64}, -1, {0, 2}, 0, 0},
                                         DrainCase{"EmptyFrameSkipped", {8, 0, 8}, -1, {0, 2}, 0, 0},
                                         DrainCase{
                                             "EncodeFailureStopsAndReports", {8, 8, 8}, 1, {0, 1}, 1, 1}),
                         [](const testing::TestParamInfo<DrainCase>& info) { return info.param.name; });

}  // namespace
