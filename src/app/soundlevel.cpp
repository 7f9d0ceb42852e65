#include "app/soundlevel.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {

struct Sums {
  float peak = 0.0f;
  double squares = 0.0;
};

void AddFloats(const float* samples, int64_t count, Sums* sums) {
  for (int64_t i = 0; i < count; ++i) {
    const float value = samples[i];
    sums->peak = std::max(sums->peak, std::fabs(value));
    sums->squares += static_cast<double>(value) * value;
  }
}

void AddShorts(const int16_t* samples, int64_t count, Sums* sums) {
  for (int64_t i = 0; i < count; ++i) {
    const float value = samples[i] / 32768.0f;
    sums->peak = std::max(sums->peak, std::fabs(value));
    sums->squares += static_cast<double>(value) * value;
  }
}

}  // namespace

float AmplitudeToDb(double amplitude) {
  if (!(amplitude > 0.0)) return kSilenceDb;
  return std::max(kSilenceDb, static_cast<float>(20.0 * std::log10(amplitude)));
}

void SoundLevelMeasure::Add(const AVFrame* frame, int channels) {
  if (frame == nullptr || frame->nb_samples <= 0 || channels <= 0) return;
  Sums sums;
  const int64_t perChannel = frame->nb_samples;
  switch (frame->format) {
    case AV_SAMPLE_FMT_FLT:
      AddFloats(reinterpret_cast<const float*>(frame->data[0]), perChannel * channels, &sums);
      break;
    case AV_SAMPLE_FMT_FLTP:
      for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c) {
        AddFloats(reinterpret_cast<const float*>(frame->extended_data[c]), perChannel, &sums);
      }
      break;
    case AV_SAMPLE_FMT_S16:
      AddShorts(reinterpret_cast<const int16_t*>(frame->data[0]), perChannel * channels, &sums);
      break;
    default:
      return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  peak_ = std::max(peak_, sums.peak);
  squares_ += sums.squares;
  count_ += perChannel * channels;
}

SoundLevel SoundLevelMeasure::Take(bool* measured) {
  float peak = 0.0f;
  double squares = 0.0;
  int64_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(peak, peak_);
    std::swap(squares, squares_);
    std::swap(count, count_);
  }
  if (measured != nullptr) *measured = count > 0;
  SoundLevel level;
  if (count == 0) return level;
  level.peakDb = AmplitudeToDb(peak);
  level.rmsDb = AmplitudeToDb(std::sqrt(squares / static_cast<double>(count)));
  return level;
}
