#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/avptr.h"
#include "engine/audioformat.h"
#include "engine/worker.h"

// An audio filter graph run on its own worker thread: producers push frames
// into the graph's buffer sources, the worker pulls filtered frames from
// its buffer sink "out" and hands each one to the frame callback. The
// resampler and the mixer are two descriptions run by this class.
//
// At Stop the worker ends its loop, gives every source the end of its
// stream and delivers what the graph still holds (a resampler's delay
// line, a mixer's unmatched input), so a recording keeps its last samples.
//
// Threads: building, Start, Stop and Release on the owner's thread; Push
// on the producers' threads; the callbacks on the worker. One lock guards
// the graph: pushing and pulling never overlap. The worker takes the
// filtered frames out under the lock and calls the callbacks after letting
// it go, so a producer's Push never waits behind what the callbacks do.
class AudioGraphRunner {
 public:
  AudioGraphRunner() = default;
  ~AudioGraphRunner();
  AudioGraphRunner(const AudioGraphRunner&) = delete;
  AudioGraphRunner& operator=(const AudioGraphRunner&) = delete;

  // Building, in this order; each step is false (or null) on failure and
  // the caller logs its own message and calls Release.
  bool Allocate();
  // An "abuffer" source of that format, named for the description.
  AVFilterContext* AddSource(const char* name, const AudioFormat& format);
  // The "abuffersink" named "out", restricted to the output's sample
  // format, rate and layout.
  AVFilterContext* AddSink(const AudioFormat& output);
  // FFmpeg's result of parsing the description between the sources (open
  // outputs, in the order added) and the sink, and of configuring it.
  // frameSize > 0: every frame the sink hands out has that many samples
  // per channel, but the last one at the end, which may have fewer.
  int Parse(const std::string& description);
  int Configure(int frameSize = 0);

  // Any thread. FFmpeg's result of adding the frame to source `index`
  // (the order added; the graph takes its own reference). -1 for a bad
  // index or when the graph is gone or already given its end. Wakes the
  // worker in every case.
  int Push(int index, AVFrame* frame);

  // False unless built or when already running.
  bool Start();
  // Ends the sources' streams, delivers what remains and joins the worker.
  // Safe when not running.
  void Stop();
  // Frees the graph (after Stop).
  void Release();

  bool IsBuilt() const { return built_; }
  bool IsRunning() const { return worker_.IsRunning(); }
  // The sink's time base; 1/1000000 without a graph.
  AVRational OutputTimeBase() const;

  // (filtered frame) reference-counted, valid during the call only: a
  // receiver that keeps it takes its own reference.
  std::function<void(AVFrame*)> frameCallback;
  // (FFmpeg error of a pull) the pulling then waits for the next push.
  std::function<void(int)> errorCallback;

 private:
  // Moves every frame the sink has into pulled_; holds the lock. The error
  // of a failed pull, else 0.
  int PullLocked();
  // Hands pulled_ to the frame callback, then the error; without the lock.
  void Deliver(int error);
  void Drain();
  void Finish();

  AvFilterGraphPtr graph_;
  std::vector<std::pair<std::string, AVFilterContext*>> sources_;
  AVFilterContext* sink_ = nullptr;
  mutable std::mutex mutex_;
  bool ended_ = false;  // the sources have their end (guarded by mutex_)
  std::atomic<bool> built_{false};
  std::vector<AvFramePtr> pulled_;  // the worker's only
  Worker worker_;
};
