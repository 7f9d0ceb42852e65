#pragma once

// Collects the frames an audio filter hands to its frame callback (on the
// filter's worker) for the test thread to inspect.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/signal.h"

class AudioFrameCollector {
 public:
  struct Frame {
    int64_t pts;
    int samples;
    int format;
    int rate;
    int channels;
  };

  void Add(const AVFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(
        {frame->pts, frame->nb_samples, frame->format, frame->sample_rate, frame->ch_layout.nb_channels});
    if (channels_.size() < size_t(frame->ch_layout.nb_channels))
      channels_.resize(frame->ch_layout.nb_channels);
    for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
      const std::vector<float> samples = ChannelSamples(frame, c);
      channels_[c].insert(channels_[c].end(), samples.begin(), samples.end());
    }
    total_ += frame->nb_samples;
    changed_.notify_all();
  }

  // Waits until at least `samples` samples per channel arrived; false on
  // timeout.
  bool WaitForSamples(int64_t samples, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return total_ >= samples; });
  }

  // Waits until no frame arrived for `quiet`.
  void WaitForQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const int64_t before = total_;
      changed_.wait_for(lock, quiet, [&] { return total_ != before; });
      if (total_ == before) return;
    }
  }

  std::vector<Frame> Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<float> Channel(int c) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_t(c) < channels_.size() ? channels_[c] : std::vector<float>();
  }
  int64_t TotalSamples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<std::vector<float>> channels_;
  int64_t total_ = 0;
};
