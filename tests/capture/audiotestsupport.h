#pragma once

// Helpers of the sound-capture tests on every platform: a collector of the
// frames a capturer delivers, tone measurement and the clock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class AudioCapturer;

struct CapturedFrame {
  int64_t pts = 0;
  int samples = 0;
  int64_t received = 0;  // CaptureClockNow() in the callback
  int index = 0;
  int format = -1;
  int sampleRate = 0;
  int channels = 0;
  bool sameFrame = true;  // the same AVFrame object as the first one
};

// Copies every frame a capturer delivers (float32 interleaved).
class FrameCollector {
 public:
  void Attach(AudioCapturer& capturer, int index);
  // Makes the callback a slow consumer: it blocks for stallMs once every
  // periodMs, so that captured data piles up in the stream meanwhile.
  void StallEvery(int periodMs, int stallMs);

  std::vector<CapturedFrame> Frames() const;
  uint64_t TotalSamples() const;
  // Channel `channel` of the samples whose time lies in [fromPts, toPts).
  std::vector<float> Samples(int64_t fromPts, int64_t toPts, int channel = 0) const;
  // Time of the first sample at or after fromPts whose magnitude exceeds
  // threshold; 0 when there is none.
  int64_t FirstAbove(float threshold, int64_t fromPts) const;
  // Largest distance between a frame's pts and the end of the frame before.
  int64_t MaxDiscontinuity() const;
  int64_t LastPts() const;
  // Waits until the frames delivered reach `pts` (the end of the last one
  // lies at or after it); false if they have not within timeoutMs.
  bool WaitUntilCovered(int64_t pts, int timeoutMs) const;
  // True if no frame comes within ms (returns false as soon as one does).
  bool NoFrameWithin(int ms) const;

 private:
  int64_t EndLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable delivered_;
  int rate_ = 0;
  int channels_ = 0;
  const void* firstFrame_ = nullptr;
  int64_t stallPeriodUs_ = 0;
  int stallMs_ = 0;
  int64_t lastStall_ = 0;
  std::vector<CapturedFrame> frames_;
  std::vector<std::vector<float>> data_;
};

// Amplitude of the frequency component in samples (exact-frequency
// Goertzel): a sine of amplitude A gives about A.
double ToneAmplitude(const std::vector<float>& samples, int rate, double frequency);

void SleepMs(int ms);
// Polls condition every few milliseconds until it holds; false if it does
// not within timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
// CaptureClockNow(), the clock of frame timestamps.
int64_t NowUs();
