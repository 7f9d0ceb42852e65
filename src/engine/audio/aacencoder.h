#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/avptr.h"
#include "engine/encoderloop.h"
#include "engine/worker.h"

// AAC through FFmpeg's native encoder, one AAC frame of samples at a time,
// on its own worker thread. Frames are queued as references: the samples
// stay where the producer's frame has them until the codec takes them.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on one producer's thread at a time (the audio filter's worker,
// then the owner's at the end); the callbacks on this worker, with no lock
// held.
class AacEncoder {
 public:
  // About 30 s of sound at 44100 Hz: a recording that falls that far
  // behind drops sound rather than memory.
  static constexpr size_t kMaxQueuedFrames = 1300;

  AacEncoder();
  ~AacEncoder();

  int Init(int channels, int sampleRate, int sampleFormat, int bitRate);
  // Samples per channel in one AAC frame; valid after Init.
  int FrameSize() const;
  // Queues one AAC frame of samples in the encoder's format, layout and
  // rate (pts in 1/sampleRate), by reference (a frame that is not
  // reference-counted is copied). -1 when not initialised, when the frame
  // does not fit, or when the queue is full (the frame is dropped and
  // counted).
  int PushFrame(const AVFrame* frame);
  int Start();
  void Stop();
  void Release();

  // The open codec context, for describing the stream.
  const AVCodecContext* Context() const { return context_.get(); }
  uint64_t EncodedFrames() const { return encodedFrames_; }
  uint64_t DroppedFrames() const { return droppedFrames_; }

  PacketCallback packetCallback;
  // (-1) encoding failed; nothing more is encoded.
  ErrorCallback errorCallback;

 private:
  void Run();
  void Finish();

  std::mutex queueMutex_;
  std::deque<AvFramePtr> queue_;  // guarded by queueMutex_
  std::atomic<bool> initialized_{false};
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> encodedFrames_{0};
  std::atomic<uint64_t> droppedFrames_{0};
  AvCodecContextPtr context_;
  AvPacketPtr packet_;
  Worker worker_;
};
