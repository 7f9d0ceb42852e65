#include "capture/audiotestsupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/time.h>
}

#include "capture/audiocapturer.h"
#include "capture/captureclock.h"

namespace {

const double kPi = 3.14159265358979323846;

}  // namespace

void FrameCollector::Attach(AudioCapturer& capturer, int index) {
  capturer.SetCallbacks([this](AVFrame* frame, int frameIndex) {
    CapturedFrame info;
    info.pts = frame->pts;
    info.samples = frame->nb_samples;
    info.received = CaptureClockNow();
    info.index = frameIndex;
    info.format = frame->format;
    info.sampleRate = frame->sample_rate;
    info.channels = frame->ch_layout.nb_channels;
    const float* samples = reinterpret_cast<const float*>(frame->data[0]);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stallPeriodUs_ > 0 && info.received - lastStall_ > stallPeriodUs_) {
      lastStall_ = info.received;
      lock.unlock();
      SleepMs(stallMs_);
      lock.lock();
    }
    if (firstFrame_ == nullptr) firstFrame_ = frame;
    info.sameFrame = firstFrame_ == frame;
    rate_ = info.sampleRate;
    channels_ = info.channels;
    frames_.push_back(info);
    data_.emplace_back(samples, samples + static_cast<size_t>(info.samples) * info.channels);
    lock.unlock();
    delivered_.notify_all();
  }, nullptr, index);
}

void FrameCollector::StallEvery(int periodMs, int stallMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallPeriodUs_ = int64_t{periodMs} * 1000;
  stallMs_ = stallMs;
}

std::vector<CapturedFrame> FrameCollector::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

uint64_t FrameCollector::TotalSamples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = 0;
  for (const CapturedFrame& frame : frames_) total += static_cast<uint64_t>(frame.samples);
  return total;
}

std::vector<float> FrameCollector::Samples(int64_t fromPts, int64_t toPts, int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<float> out;
  for (size_t f = 0; f < frames_.size(); ++f) {
    for (int i = 0; i < frames_[f].samples; ++i) {
      const int64_t t = frames_[f].pts + int64_t{i} * 1000000 / rate_;
      if (t >= fromPts && t < toPts) out.push_back(data_[f][static_cast<size_t>(i) * channels_ + channel]);
    }
  }
  return out;
}

int64_t FrameCollector::FirstAbove(float threshold, int64_t fromPts) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t f = 0; f < frames_.size(); ++f) {
    for (int i = 0; i < frames_[f].samples; ++i) {
      const int64_t t = frames_[f].pts + int64_t{i} * 1000000 / rate_;
      if (t >= fromPts && std::fabs(data_[f][static_cast<size_t>(i) * channels_]) > threshold) return t;
    }
  }
  return 0;
}

int64_t FrameCollector::MaxDiscontinuity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t worst = 0;
  for (size_t f = 1; f < frames_.size(); ++f) {
    const int64_t expected = frames_[f - 1].pts + int64_t{frames_[f - 1].samples} * 1000000 / rate_;
    const int64_t distance = frames_[f].pts > expected ? frames_[f].pts - expected : expected - frames_[f].pts;
    worst = std::max(worst, distance);
  }
  return worst;
}

int64_t FrameCollector::LastPts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.empty() ? 0 : frames_.back().pts;
}

int64_t FrameCollector::EndLocked() const {
  if (frames_.empty() || rate_ == 0) return 0;
  return frames_.back().pts + int64_t{frames_.back().samples} * 1000000 / rate_;
}

bool FrameCollector::WaitUntilCovered(int64_t pts, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return !frames_.empty() && EndLocked() >= pts; });
}

bool FrameCollector::NoFrameWithin(int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t count = frames_.size();
  return !delivered_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return frames_.size() != count; });
}

double ToneAmplitude(const std::vector<float>& samples, int rate, double frequency) {
  if (samples.empty()) return 0;
  const double coefficient = 2 * std::cos(2 * kPi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    SleepMs(5);
  }
  return true;
}

int64_t NowUs() { return CaptureClockNow(); }
