// The sound path alone, as a recording with two sound sources runs it
// (FfmpegMuxer: gap filler, mixer graph, AAC frames, encoder, file), fed
// as fast as it goes: the system sound (48000 Hz, float, stereo) and a
// microphone (44100 Hz, float, mono), each from its own thread in chunks of
// 10 ms that point into a buffer of their own, as a device's do, the two
// kept within 200 ms of each other and at most 5 s of sound ahead of what
// the encoder has encoded (a recording's queues are sized for real time:
// further ahead they would drop sound). The file is ADTS AAC (no video).
//
// Prints the CPU time per second of sound, the bytes the whole process
// copied (memcpy and memmove, counted from the first chunk to the end of
// Stop) per second of sound and per byte of the encoder's input (44100 Hz
// float stereo: how many times each sample was copied), and how long a
// source's frame callback took (what a capture thread waits for).
//
//   sound_path [--seconds S] [--sources 1|2] [--callers]
//     default: 600 s (ten minutes of sound), two sources (mixed); one: the
//     system sound alone (resampled); --callers: who copied how much.

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/audiocapturer.h"
#include "capture/captureclock.h"
#include "copycounter.h"
#include "core/avchannels.h"
#include "core/avptr.h"
#include "core/processusage.h"
#include "engine/ffmpegmuxer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kChunkUs = 10000;
constexpr int64_t kMaxLeadChunks = 20;
constexpr int64_t kMaxAheadUs = 5000000;

// Chunks each source has handed over so far.
std::atomic<int64_t> delivered[2];
const FfmpegMuxer* recording = nullptr;

// Microseconds of sound the encoder has encoded.
int64_t EncodedUs() { return int64_t(recording->Stats().audioFramesEncoded) * 1024 * 1000000 / 44100; }

class BenchSource : public AudioCapturer {
 public:
  BenchSource(int rate, int channelCount, double frequency, int64_t chunks) : chunks_(chunks) {
    sampleRate = rate;
    channels = channelCount;
    channelLayout = channelCount == 1 ? 0x4 : 0x3;
    sampleFormat = AV_SAMPLE_FMT_FLT;
    // One second of tone, handed out again and again.
    tone_.resize(size_t(rate) * channelCount);
    for (int i = 0; i < rate; ++i) {
      for (int c = 0; c < channelCount; ++c) {
        tone_[size_t(i) * channelCount + c] = float(0.3 * std::sin(2 * M_PI * frequency * i / rate));
      }
    }
  }
  ~BenchSource() override { Stop(); }

  bool Init(const std::string&, const std::string&, bool input) override {
    isInput = input;
    initialized = true;
    return true;
  }
  bool Start() override {
    running = true;
    startTime_ = CaptureClockNow();
    captureThread = std::thread([this] { CaptureLoop(); });
    return true;
  }
  bool Stop() override {
    running = false;
    if (captureThread.joinable()) captureThread.join();
    return true;
  }
  AVRational GetTimeBase() override { return AVRational{1, 1000000}; }

  bool Done() const { return done_; }
  double CallbackSeconds() const { return callbackNs_ * 1e-9; }
  double LongestCallbackUs() const { return longestNs_ * 1e-3; }
  // The time 999 of 1000 callbacks stayed within.
  double CallbackUsPermille999() {
    if (durations_.empty()) return 0;
    std::vector<int64_t> sorted = durations_;
    const size_t at = sorted.size() * 999 / 1000;
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    return sorted[at] * 1e-3;
  }
  int64_t Calls() const { return calls_; }

 private:
  void CaptureLoop() override {
    AvFramePtr frame(av_frame_alloc());
    const int samples = int(int64_t(sampleRate) * kChunkUs / 1000000);
    durations_.reserve(size_t(chunks_));
    frame->format = sampleFormat;
    frame->sample_rate = sampleRate;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SetFrameChannelLayout(frame.get(), layout);
    const int other = 1 - index;
    for (int64_t n = 0; n < chunks_ && running; ++n) {
      while (running && n > delivered[other] + kMaxLeadChunks && delivered[other] < chunks_) {
        std::this_thread::yield();
      }
      while (running && n * kChunkUs > EncodedUs() + kMaxAheadUs) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const int64_t first = (n * samples) % sampleRate;
      const int64_t take = std::min<int64_t>(samples, sampleRate - first);  // the tone's 1 s wraps
      frame->nb_samples = int(take);
      av_samples_fill_arrays(frame->data, frame->linesize,
                             reinterpret_cast<const uint8_t*>(tone_.data() + first * channels), channels,
                             int(take), AV_SAMPLE_FMT_FLT, 1);
      frame->pts = frame->pkt_dts = startTime_ + n * kChunkUs;
      const auto before = Clock::now();
      onFrame(frame.get(), index);
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
      callbackNs_ += ns;
      durations_.push_back(ns);
      longestNs_ = std::max(longestNs_, ns);
      ++calls_;
      delivered[index] = n + 1;
    }
    done_ = true;
  }

  int64_t chunks_;
  std::vector<float> tone_;
  int64_t callbackNs_ = 0;
  int64_t longestNs_ = 0;
  int64_t calls_ = 0;
  std::vector<int64_t> durations_;
  std::atomic<bool> done_{false};
};

}  // namespace

int main(int argc, char** argv) {
  google::InitGoogleLogging(argv[0]);
  FLAGS_minloglevel = 1;
  av_log_set_level(AV_LOG_ERROR);
  int seconds = 600;
  bool callers = false;
  int sourceCount = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--sources" && i + 1 < argc) {
      sourceCount = std::atoi(argv[++i]) == 1 ? 1 : 2;
    } else if (arg == "--callers") {
      callers = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--sources 1|2] [--callers]\n", argv[0]);
      return 2;
    }
  }
  char dir[] = "/tmp/sound_path.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/sound.aac";

  const int64_t chunks = int64_t(seconds) * 1000000 / kChunkUs;
  BenchSource system(48000, 2, 440, chunks);
  BenchSource microphone(44100, 1, 1000, chunks);
  system.Init("system", "system", false);
  microphone.Init("microphone", "microphone", true);
  AudioCapturer* sources[] = {&system, &microphone};
  MuxerParams params;  // 44100 Hz, float planar, stereo, 128 kbit/s
  params.overwrite = true;

  int failures = 0;
  FfmpegMuxer muxer;
  muxer.SetFailureCallback([&](RecordFailure failure) {
    ++failures;
    std::fprintf(stderr, "recording failed: %s\n", RecordFailureText(failure));
  });
  if (sourceCount == 1) delivered[1] = chunks;  // nobody to keep in step with
  muxer.Init(path, nullptr, sources, sourceCount, params);
  recording = &muxer;

  const double cpuBefore = CpuSeconds();
  const auto wallBefore = Clock::now();
  CopyCounterStart();
  if (muxer.Start() != 0) {
    std::fprintf(stderr, "the recording did not start: %s\n", RecordFailureText(muxer.Failure()));
    return 1;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30 + seconds);
  while (!(system.Done() && (sourceCount == 1 || microphone.Done()))) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the sources did not finish within %d s\n", 30 + seconds);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  muxer.Stop();
  CopyCounterStop();
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  const double cpu = CpuSeconds() - cpuBefore;
  const double copied = double(CopyCounterBytes());
  const MuxerStats stats = muxer.Stats();
  const double soundSeconds = double(seconds);
  const double inputBytesPerSecond = 44100.0 * 2 * 4;  // the encoder's input

  if (sourceCount == 2) {
    std::printf("sound: %d s of two sources (48000 Hz stereo + 44100 Hz mono, float, 10 ms chunks), "
                "fed as fast as it goes\n", seconds);
  } else {
    std::printf("sound: %d s of one source (48000 Hz stereo, float, 10 ms chunks), fed as fast as it goes\n",
                seconds);
  }
  std::printf("wall time        %.2f s (%.0fx real time)\n", wall, soundSeconds / wall);
  std::printf("CPU time         %.2f s = %.2f ms per second of sound\n", cpu, cpu * 1000 / soundSeconds);
  std::printf("bytes copied     %.0f per second of sound (%.2f copies of each encoder input byte), "
              "%.0f copy calls per second\n", copied / soundSeconds, copied / soundSeconds / inputBytesPerSecond,
              double(CopyCounterCalls()) / soundSeconds);
  if (callers) CopyCounterPrintCallers(soundSeconds);
  for (BenchSource* source : {&system, &microphone}) {
    if (source == &microphone && sourceCount == 1) continue;
    std::printf("source %d callback mean %.1f us, 99.9%% within %.0f us, longest %.0f us (%lld calls)\n",
                source->index, source->CallbackSeconds() * 1e6 / std::max<int64_t>(source->Calls(), 1),
                source->CallbackUsPermille999(), source->LongestCallbackUs(), static_cast<long long>(source->Calls()));
  }
  const double expectedFrames = soundSeconds * 44100 / 1024;
  std::printf("AAC frames       %llu encoded, %llu written (%.0f expected)\n",
              static_cast<unsigned long long>(stats.audioFramesEncoded),
              static_cast<unsigned long long>(stats.audioPacketsWritten), expectedFrames);
  std::remove(path.c_str());
  rmdir(dir);
  const bool complete = stats.audioPacketsWritten + 4 >= uint64_t(expectedFrames);
  if (!complete) std::fprintf(stderr, "sound was lost\n");
  return failures == 0 && complete ? 0 : 1;
}
