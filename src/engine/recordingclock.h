#pragma once

// The recording's timeline: when it started and how long it was paused.
// Frames come stamped with the capture clock (microseconds); this is the
// one place that takes the start and the pauses off.
//
// Threads: Start, Pause and Resume on the owner's thread; the rest on the
// capture threads and the encoders' workers, at any time (each figure is
// an atomic, and a pause's start is set before the flag that shows it).

#include <atomic>
#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

class RecordingClock {
 public:
  static constexpr AVRational kTimeBase{1, 1000000};  // of the capture clock

  // The capture clock's time of the start.
  void Start(int64_t now) { start_ = now; }
  // False when already paused: a second pause keeps the first one's start,
  // or the time between the two would stay in the file as a frozen stretch.
  bool Pause(int64_t now);
  // False when not paused: a resume without a pause does not shift the
  // timeline. `reanchor` runs once the pause is taken out and before
  // frames are taken again.
  bool Resume(int64_t now, const std::function<void()>& reanchor);
  bool Paused() const { return paused_; }

  int64_t StartTime() const { return start_; }
  // Whether a picture taken at `captured` belongs to the recording: after
  // the start and not in a pause. A picture belongs to the pause by the
  // time it was taken, not by when it is handed over: a capture thread that
  // runs behind still delivers pictures of before the pause during it, and
  // of the pause after it.
  bool TakesPicture(int64_t captured) const;
  // The capture clock with the pauses so far taken out (sound keeps this
  // clock through its filter).
  int64_t WithoutPauses(int64_t captured) const { return captured - accumulatedPause_; }
  // A time of the capture clock on the recording's timeline (start and
  // pauses taken out).
  int64_t OnTimeline(int64_t captured) const { return WithoutPauses(captured) - start_; }
  // Where a stop at `stoppedAt` falls on the recording's timeline: a stop
  // during a pause falls at the pause's start.
  int64_t StopOnTimeline(int64_t stoppedAt) const;
  // A packet stamped with the pause-free capture clock in `timeBase`, made
  // relative to the start. The start is taken off in the packet's own time
  // base: a detour through microseconds would round each packet
  // differently, and AAC frames 1024 samples apart would come out 1023 or
  // 1025 apart.
  void MakeRelative(AVPacket* packet, AVRational timeBase) const;

 private:
  std::atomic<int64_t> start_{-1};
  std::atomic<bool> paused_{false};
  std::atomic<int64_t> pauseStart_{0};
  std::atomic<int64_t> accumulatedPause_{0};
  std::atomic<int64_t> resumedAt_{INT64_MIN};  // capture clock of the last resume
};
