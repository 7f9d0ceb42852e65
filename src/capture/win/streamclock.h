#pragma once

// The capture time of a stream's packets from the device's own position.
// Each packet comes with its first frame's position on the device and a
// system-clock stamp; a stamp may come late (a driver that stamps packets
// when it reads them, in bursts), never early. So the time of position 0 is
// estimated as the earliest (stamp - position / rate) over the last one to
// two seconds, and a packet's time is that plus its position: smooth,
// continuous within the stream, and still following the system clock when
// the device clock drifts or the stream loses data (a jump in position).
//
// Plain value type, used by the capture thread only; one per open stream.

#include <cstdint>

// A packet's performance-counter stamp (100 ns units) on the timeline's
// clock. counterUs is the performance counter read just now, in
// microseconds, and nowUs the timeline's clock read at the same moment.
// Returns -1 for a stamp that cannot be true: later than now, or older than
// kOldestStampUs. (Wine's sound drivers, for one, compute the stamp with a
// multiplication that overflows once the machine has run for a day.)
int64_t CounterStampToTime(uint64_t stamp100ns, int64_t counterUs, int64_t nowUs);

constexpr int64_t kOldestStampUs = 5000000;

class StreamClock {
 public:
  explicit StreamClock(int rate) : rate_(rate > 0 ? rate : 48000) {}

  // stampUs: the packet's system-clock stamp (microseconds, the timeline's
  // clock); position: its first frame on the device; nowUs: the time now.
  // Returns the packet's capture time; the stamp itself when the position
  // does not move.
  int64_t Place(int64_t stampUs, uint64_t position, int64_t nowUs);

  static constexpr int64_t kWindowUs = 1000000;

 private:
  int rate_;
  bool started_ = false;
  uint64_t lastPosition_ = 0;
  int64_t blockStart_ = 0;
  int64_t blockMin_ = 0;
  int64_t previousMin_ = 0;
};
