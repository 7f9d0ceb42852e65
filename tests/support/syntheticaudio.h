#pragma once

#include <atomic>
#include <cstdint>

#include "capture/audiocapturer.h"

// A sound source for tests: a sine of a given frequency at a given rate,
// sample format and channel count, delivered in 10 ms packets on its own
// thread through one reused AVFrame; pts = capture time of each packet's
// first sample (CaptureClockNow() microseconds).
class SyntheticAudioCapturer : public AudioCapturer {
 public:
  SyntheticAudioCapturer(int rate, AVSampleFormat format, int channelCount, double frequency,
                         double amplitude = 0.5);
  ~SyntheticAudioCapturer() override;

  bool Init(const std::string& name, const std::string& id, bool input) override;
  bool Start() override;
  bool Stop() override;
  AVRational GetTimeBase() override { return AVRational{1, 1000000}; }

  // Speakers of the channels (an FFmpeg channel mask); FFmpeg's default
  // layout for the count unless set before Start.
  void SetChannelLayout(uint64_t mask) { channelLayout = static_cast<int64_t>(mask); }

  // Simulates a stall: the next `ms` milliseconds of sound are never
  // delivered (the clock runs on).
  void Stall(int ms) { stallMs_ = ms; }
  // The capture time up to which sound has been handed on (the end of the
  // last frame, or of a stall); 0 before the first.
  int64_t DeliveredUntil() const { return deliveredUntil_; }

 private:
  void CaptureLoop() override;
  void Fill(AVFrame* frame, int64_t firstSample) const;

  double frequency_;
  double amplitude_;
  std::atomic<int> stallMs_{0};
  std::atomic<int64_t> deliveredUntil_{0};
};
