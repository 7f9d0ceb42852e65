#pragma once

#include <functional>

#include "engine/audioformat.h"
#include "engine/audiographrunner.h"

// Mixes two sources (0: system sound, 1: microphone) into the file's audio
// format through an "amix" filter graph, on its own worker thread. Stop
// hands on what the graph still holds, then ends.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on the two capture threads; the callbacks on the worker.
class AudioMixer {
 public:
  AudioMixer() = default;
  ~AudioMixer();

  // frameSize > 0: every frame handed on has that many samples per channel
  // (one AAC frame), but the last one at Stop, which may have fewer.
  int Init(const AudioFormat& input0, const AudioFormat& input1, const AudioFormat& output,
           int frameSize = 0);
  // index 0 or 1; the caller keeps the frame.
  int PushFrame(AVFrame* frame, int index);
  int Start();
  // Delivers the samples still in the graph, stops the worker and releases
  // the graph.
  int Stop();
  AVRational OutputTimeBase() const { return runner_.OutputTimeBase(); }
  void Release();

  static constexpr const char* kDescription =
      "[in0][in1]amix=inputs=2:duration=first:dropout_transition=0[out]";

  // (mixed frame, -1) valid during the call; a receiver that keeps it
  // takes its own reference.
  std::function<void(AVFrame*, int)> frameCallback;
  // (FFmpeg error, -1) the graph failed to mix.
  std::function<void(int, int)> errorCallback;

 private:
  int Fail();

  AudioFormat inputs_[2];
  AudioFormat output_;
  AudioGraphRunner runner_;
};
