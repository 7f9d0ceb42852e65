#pragma once

#include <atomic>
#include <cstdint>

#include "core/avptr.h"
#include "engine/encoderloop.h"
#include "engine/framequeue.h"
#include "engine/worker.h"

// AAC through FFmpeg's native encoder, one AAC frame of samples at a time,
// on its own worker thread.
//
// Threads: Init, Start, Stop and destruction on the owner's thread;
// PushFrame on the audio filter's worker; the callbacks on this worker.
class AacEncoder {
 public:
  AacEncoder();
  ~AacEncoder();

  int Init(int channels, int sampleRate, int sampleFormat, int bitRate);
  // Samples per channel in one AAC frame; valid after Init.
  int FrameSize() const;
  // Queues exactly one AAC frame of samples (planes one after the other for
  // a planar format) with the frame's pts and pkt_dts. -1 when dropped.
  int PushFrame(const uint8_t* bytes, int count, const AVFrame* frame);
  int PushFrame(const uint8_t* bytes, int count, int64_t pts, int64_t dts);
  int Start();
  void Stop();
  void Release();

  // The open codec context, for describing the stream.
  const AVCodecContext* Context() const { return context_.get(); }
  uint64_t EncodedFrames() const { return encodedFrames_; }

  PacketCallback packetCallback;
  ErrorCallback errorCallback;

 private:
  void Run();
  void Finish();
  int Encode(const AVFrame* frame);

  FrameQueue queue_;
  std::atomic<bool> initialized_{false};
  std::atomic<uint64_t> encodedFrames_{0};
  AvCodecContextPtr context_;
  AvFramePtr frame_;
  AvPacketPtr packet_;
  AvBytesPtr buffer_;
  int bufferSize_ = 0;
  Worker worker_;
};
