#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

// A sound source. The capture thread calls onFrame(frame, index) with one
// reused AVFrame that points into the device buffer and is valid only during
// the call; pts = pkt_dts = capture time of the first sample, microseconds
// of CaptureClockNow().
//
// Threads: Init, Start, Stop and the destructor run on the owner's thread;
// onFrame runs on the capture thread. The owner sets onFrame, onError and
// index before Start.
class AudioCapturer {
 public:
  virtual ~AudioCapturer() = default;

  // name: the device's friendly name, id: its identifier (UTF-8);
  // isInput: true for a microphone, false for system sound. 0 or -1.
  virtual int Init(const std::string& name, const std::string& id, bool isInput) = 0;
  virtual int Start() = 0;
  virtual int Pause() = 0;
  virtual int Resume() = 0;
  virtual int Stop() = 0;
  virtual AVRational GetTimeBase() = 0;
  // CaptureClockNow() at the last successful Start.
  virtual int64_t GetStartTime() = 0;

  std::atomic<bool> running{false};
  std::atomic<bool> initialized{false};
  std::atomic<bool> paused{false};
  std::thread captureThread;
  int sampleRate = 48000;
  int byteRate = 3072000;
  int channels = 2;
  int64_t channelLayout = 0x3;  // FFmpeg's default layout mask for 2 channels
  int bitsPerSample = 32;
  int sampleFormat = AV_SAMPLE_FMT_FLT;
  std::string deviceName;
  std::string deviceId;
  bool isInput = false;
  std::function<void(int, int)> onError;
  std::function<void(AVFrame*, int)> onFrame;
  int index = 0;

  // Samples per channel handed to onFrame, for statistics.
  std::atomic<uint64_t> samplesDelivered{0};
};
