#pragma once

// Helpers for the sound-capture tests: a tone player on a sink of the test
// PulseAudio server, a collector of captured frames, tone measurement and
// server commands.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AudioCapturer;

// Plays a sine tone into a sink (empty: the default sink) from its own
// thread, after leadMs of silence. The tone starts at its peak, so its onset
// is sharp.
class TonePlayer {
 public:
  TonePlayer(std::string sink, double frequency, float amplitude, int leadMs = 0);
  ~TonePlayer();

  bool Start();
  void Stop();
  // Waits until the sink is consuming the tone: a sink of the test server
  // that has been idle may hold a new stream for up to its 2 s latency.
  bool WaitUntilFlowing(int timeoutMs = 3000);
  // av_gettime_relative() at which the first tone sample reaches the sink;
  // 0 until it has been written.
  int64_t OnsetTime() const { return onsetTime_; }

 private:
  void Run(void* simple);

  std::string sink_;
  double frequency_;
  float amplitude_;
  int leadMs_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> onsetTime_{0};
  std::atomic<int64_t> written_{0};
  std::thread thread_;
};

struct CapturedFrame {
  int64_t pts = 0;
  int samples = 0;
  int64_t received = 0;  // av_gettime_relative() in the callback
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

 private:
  mutable std::mutex mutex_;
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

// Runs pactl with the arguments; its standard output, trimmed. ok is false
// when it exits with an error.
std::string Pactl(const std::string& args, bool* ok = nullptr);

// Rate and channel count of a source as the server lists it.
bool SourceFormat(const std::string& source, int* rate, int* channels);

// Sets the default sink/source back to the test desktop's and unloads the
// modules it was given, whatever happens in between.
class ServerRestorer {
 public:
  ~ServerRestorer();
  void UnloadLater(const std::string& moduleIndex) { modules_.push_back(moduleIndex); }

 private:
  std::vector<std::string> modules_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

void SleepMs(int ms);
int64_t NowUs();
