#pragma once

// Helpers for the PulseAudio capture tests: a tone player on a sink of the
// test PulseAudio server and server commands (the frame collector and tone
// measurement are in capture/audiotestsupport.h).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/audiotestsupport.h"

// Plays a sine tone into a sink (empty: the default sink) from its own
// thread, after leadMs of silence. The tone starts at its peak, so its onset
// is sharp.
class TonePlayer {
 public:
  // leadMs of silence come before the tone. The sink holds up to bufferMs
  // ahead of what it plays: enough by default that the player thread, late
  // on a busy machine, never lets it run dry (PipeWire plays silence for
  // the missing part at once); a small buffer gives a sharper OnsetTime.
  TonePlayer(std::string sink, double frequency, float amplitude, int leadMs = 0, int bufferMs = 200);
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
  int bufferMs_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> onsetTime_{0};
  std::atomic<int64_t> written_{0};
  std::thread thread_;
};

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

