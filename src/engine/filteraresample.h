#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "core/avptr.h"
#include "engine/audioformat.h"
#include "engine/worker.h"

// Converts one audio source to the file's audio format through an
// "aresample,aformat" filter graph, on its own worker thread.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on the source's capture thread; the callbacks on the worker.
class filter_aresample {
 public:
  filter_aresample() = default;
  ~filter_aresample();

  int Init(const AudioFormat& input, const AudioFormat& output, int index);
  // The caller keeps the frame; the graph takes its own reference.
  int PushFrame(AVFrame* frame);
  int Start();
  int Stop();
  AVRational OutputTimeBase() const;
  bool IsInitialized() const { return initialized_; }

  // "aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo"
  static std::string Description(const AudioFormat& output);

  std::function<void(AVFrame*, int)> frameCallback;
  std::function<void(int, int)> errorCallback;

 private:
  int Fail();
  void Pull();

  int index_ = -1;
  AudioFormat input_;
  AudioFormat output_;
  AvFilterGraphPtr graph_;
  std::mutex graphMutex_;  // pushing and pulling never overlap
  std::atomic<bool> initialized_{false};
  AvFramePtr pulled_;
  Worker worker_;
};
