#pragma once

#include <cstdint>
#include <mutex>

struct AVFrame;

// The sources the level meters watch, as the record page names them.
enum class SoundSource { System = 0, Microphone = 1 };
constexpr int kSoundSourceCount = 2;

// The floor of the meters: quieter is shown as silence.
constexpr float kSilenceDb = -60.0f;

// The loudness of a stretch of sound in dBFS (0 = full scale), each figure
// at least kSilenceDb.
struct SoundLevel {
  float peakDb = kSilenceDb;
  float rmsDb = kSilenceDb;
};

// Collects the samples of a source between two readings and tells their
// peak and RMS level. Add runs on the capture thread, Take on another one;
// both only hold the lock for a few additions.
class SoundLevelMeasure {
 public:
  // Float (interleaved or planar) and 16-bit frames; others are ignored.
  void Add(const AVFrame* frame, int channels);
  // The level of what was added since the last Take; silence when nothing
  // was. `measured`, when given, tells whether anything was.
  SoundLevel Take(bool* measured = nullptr);

 private:
  std::mutex mutex_;
  // Under mutex_.
  float peak_ = 0.0f;
  double squares_ = 0.0;
  int64_t count_ = 0;
};

// 20 log10(amplitude), at least kSilenceDb.
float AmplitudeToDb(double amplitude);
