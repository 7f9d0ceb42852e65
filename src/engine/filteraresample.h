#pragma once

#include <functional>
#include <string>

#include "engine/audioformat.h"
#include "engine/audiographrunner.h"

// Converts one audio source to the file's audio format through an
// "aresample,aformat" filter graph, on its own worker thread. Stop hands
// on what the graph still holds, then ends.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on the source's capture thread; the callbacks on the worker.
class filter_aresample {
 public:
  filter_aresample() = default;
  ~filter_aresample();

  // frameSize > 0: every frame handed on has that many samples per channel
  // (one AAC frame), but the last one at Stop, which may have fewer.
  int Init(const AudioFormat& input, const AudioFormat& output, int index, int frameSize = 0);
  // The caller keeps the frame; the graph takes its own reference.
  int PushFrame(AVFrame* frame);
  int Start();
  // Delivers the samples still in the graph, then stops the worker.
  int Stop();
  AVRational OutputTimeBase() const { return runner_.OutputTimeBase(); }
  bool IsInitialized() const { return runner_.IsBuilt(); }

  // "aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo"
  static std::string Description(const AudioFormat& output);

  // (filtered frame, index) valid during the call; a receiver that keeps
  // it takes its own reference.
  std::function<void(AVFrame*, int)> frameCallback;
  // (FFmpeg error, index) the graph failed to filter.
  std::function<void(int, int)> errorCallback;

 private:
  int Fail();

  int index_ = -1;
  AudioFormat input_;
  AudioFormat output_;
  AudioGraphRunner runner_;
};
