#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "core/avptr.h"
#include "engine/audioformat.h"
#include "engine/worker.h"

// Mixes two sources (0: system sound, 1: microphone) into the file's audio
// format through an "amix" filter graph, on its own worker thread.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on the two capture threads; the frame callback on the worker.
class AudioMixer {
 public:
  AudioMixer() = default;
  ~AudioMixer();

  int Init(const AudioFormat& input0, const AudioFormat& input1, const AudioFormat& output);
  // index 0 or 1; the caller keeps the frame.
  int PushFrame(AVFrame* frame, int index);
  int Start();
  // Stops the worker and releases the graph.
  int Stop();
  AVRational OutputTimeBase() const;
  void Release();

  static constexpr const char* kDescription =
      "[in0][in1]amix=inputs=2:duration=first:dropout_transition=0[out]";

  std::function<void(AVFrame*, int)> frameCallback;
  std::function<void(int, int)> errorCallback;

 private:
  int Fail();
  void Pull();

  AudioFormat inputs_[2];
  AudioFormat output_;
  AvFilterGraphPtr graph_;
  mutable std::mutex graphMutex_;  // the two producers and the worker take turns
  std::atomic<bool> initialized_{false};
  AvFramePtr pulled_;
  Worker worker_;
};
