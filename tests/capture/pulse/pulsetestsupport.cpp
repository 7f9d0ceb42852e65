/*
 * Plays test tones into a PulseAudio sink, runs pactl to query or change the server, and puts the
 * server's defaults and the environment back when scopes end. A tone's connection is opened on the
 * caller's thread, so an open error is known at once, then handed to a worker thread that writes
 * 10 ms blocks and frees it when its loop ends. The two threads talk through atomics: a flag that
 * ends the loop, the frames written so far and the time of the tone's onset.
 */
#include "capture/pulse/pulsetestsupport.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/time.h>
}

#include "capture/audiocapturer.h"

namespace {

const int kPlayRate = 48000;
const int kPlayChannels = 2;
const int kBlockFrames = kPlayRate / 100;  // 10 ms per write

}  // namespace

TonePlayer::TonePlayer(std::string sink, double frequency, float amplitude, int leadMs, int bufferMs)
    : sink_(std::move(sink)), frequency_(frequency), amplitude_(amplitude), leadMs_(leadMs), bufferMs_(bufferMs) {}

TonePlayer::~TonePlayer() { Stop(); }

bool TonePlayer::Start() {
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, kPlayRate, kPlayChannels};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  // Stereo floats take 384 bytes per ms, so the default 200 ms make 76800 bytes. The 10 ms request
  // size below is 3840 bytes, exactly one block of Run.
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(bufferMs_ * 1000, &sampleFormat));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleFormat));
  attr.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* simple = pa_simple_new(nullptr, "quillon-test", PA_STREAM_PLAYBACK,
                                    sink_.empty() ? nullptr : sink_.c_str(), "tone", &sampleFormat,
                                    nullptr, &attr, &error);
  if (simple == nullptr) {
    std::fprintf(stderr, "pa_simple_new: %s\n", pa_strerror(error));
    return false;
  }
  // Raised before the thread exists: Run would otherwise see false and leave without writing.
  running_ = true;
  thread_ = std::thread(&TonePlayer::Run, this, simple);
  return true;
}

void TonePlayer::Stop() {
  running_ = false;
  // Once joined the thread is no longer joinable, so a second Stop, or the destructor after Stop,
  // does nothing.
  if (thread_.joinable()) thread_.join();
}

bool TonePlayer::WaitUntilFlowing(int timeoutMs) {
  // The sink takes what exceeds the buffer only as it plays: wait until
  // 160 ms have played.
  const int64_t deadline = NowUs() + int64_t{timeoutMs} * 1000;
  // With the default buffer this is 360 ms, or 17280 frames.
  while (written_ < int64_t{bufferMs_ + 160} * kPlayRate / 1000) {
    if (NowUs() > deadline || !running_) return false;
    SleepMs(10);
  }
  return true;
}

void TonePlayer::Run(void* handle) {
  auto* simple = static_cast<pa_simple*>(handle);
  std::vector<float> block(kBlockFrames * kPlayChannels);
  // Rounded down to whole blocks, because the onset is noticed only when position equals
  // leadFrames: 1005 ms become 48000 frames, not 48240.
  const int64_t leadFrames = int64_t{leadMs_} * kPlayRate / 1000 / kBlockFrames * kBlockFrames;
  int64_t position = 0;
  const double step = 2 * M_PI * frequency_ / kPlayRate;
  while (running_) {
    for (int i = 0; i < kBlockFrames; ++i) {
      const int64_t n = position + i - leadFrames;
      const float value = n < 0 ? 0.0f : static_cast<float>(amplitude_ * std::cos(step * n));
      for (int c = 0; c < kPlayChannels; ++c) block[i * kPlayChannels + c] = value;
    }
    if (position == leadFrames) {
      // Everything queued before this block plays first.
      int error = 0;
      const pa_usec_t latency = pa_simple_get_latency(simple, &error);
      onsetTime_ = av_gettime_relative() + static_cast<int64_t>(latency);
    }
    int error = 0;
    // The write blocks while the buffer is full, which paces the loop without a sleep.
    if (pa_simple_write(simple, block.data(), block.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "pa_simple_write: %s\n", pa_strerror(error));
      break;
    }
    position += kBlockFrames;
    written_ = position;
  }
  pa_simple_free(simple);
}

// The arguments pass through a shell, so the caller must quote what the shell would interpret.
std::string Pactl(const std::string& args, bool* ok) {
  std::string output;
  FILE* pipe = popen(("pactl " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    if (ok != nullptr) *ok = false;
    return output;
  }
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  if (ok != nullptr) *ok = status == 0;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

bool SourceFormat(const std::string& source, int* rate, int* channels) {
  // Pactl trims the last newline; without a new one the loop would miss the last source.
  const std::string list = Pactl("list short sources") + "\n";
  size_t begin = 0;
  for (size_t end = list.find('\n'); end != std::string::npos; begin = end + 1, end = list.find('\n', begin)) {
    const std::string line = list.substr(begin, end - begin);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; start = tab + 1, tab = line.find('\t', start)) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 4 || fields[1] != source) continue;
    // The skipped sample format does not count, so 2 means both numbers were read.
    return std::sscanf(fields[3].c_str(), "%*s %dch %dHz", channels, rate) == 2;
  }
  return false;
}

ServerRestorer::~ServerRestorer() {
  // The defaults move back first, so that no module is unloaded while its sink is still the
  // default.
  Pactl("set-default-sink speaker");
  Pactl("set-default-source mic");
  for (const std::string& module : modules_) Pactl("unload-module " + module);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  // Copied, because setenv may invalidate the pointer from getenv.
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

