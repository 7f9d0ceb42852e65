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

// A sound source, and the base of the sound backends: it owns the capture
// thread and the running flag, and Start and Stop order the backend's
// steps around them. The capture thread calls onFrame(frame, index) with
// one reused AVFrame that points into the device buffer and is valid only
// during the call; pts = pkt_dts = capture time of the first sample,
// microseconds of CaptureClockNow() (SampleDelivery hands them out).
//
// Threads: Init, Start, Stop and the destructor run on the owner's thread;
// onFrame runs on the capture thread, which may call Stop from it (it then
// only asks the thread to end). The owner sets the callbacks
// (SetCallbacks) before Start.
class AudioCapturer {
 public:
  virtual ~AudioCapturer() = default;

  // name: the device's friendly name, id: its identifier (UTF-8);
  // isInput: true for a microphone, false for system sound. Whether it
  // worked.
  virtual bool Init(const std::string& name, const std::string& id, bool isInput) = 0;
  // Refused (false, logged) while running or before a successful Init. Joins
  // a thread that ended through a Stop from its own callback, opens the
  // device (BeginCapture), notes startTime_ and runs CaptureLoop on the
  // capture thread: true, or false when the device did not start.
  virtual bool Start();
  // Clears running and initialized; from the capture thread that is all.
  // Otherwise wakes the thread, joins it and lets the device go
  // (EndCapture). Init opens it again for another Start. True.
  virtual bool Stop();
  virtual AVRational GetTimeBase() = 0;
  // CaptureClockNow() at the last successful Start: where the sample
  // timeline begins.
  int64_t GetStartTime() const { return startTime_; }

  // Called once by the owner before Start, as a screen capturer's
  // SetCallbacks: onFrame receives every frame with `position`, the
  // capturer's place in the owner's list (the index member).
  void SetCallbacks(std::function<void(AVFrame*, int)> frameCallback, std::function<void(int, int)> errorCallback,
                    int position) {
    onFrame = std::move(frameCallback);
    onError = std::move(errorCallback);
    index = position;
  }

  std::atomic<bool> running{false};
  std::atomic<bool> initialized{false};
  std::thread captureThread;
  int sampleRate = 48000;
  int channels = 2;
  int64_t channelLayout = 0x3;  // FFmpeg's default layout mask for 2 channels
  int sampleFormat = AV_SAMPLE_FMT_FLT;
  std::string deviceName;
  std::string deviceId;
  bool isInput = false;
  // Set by the owner before Start for a stream that only feeds the level
  // meters: nothing of it is recorded. Backends that name their streams to
  // the sound server name it as such ("Quillon level meter"). Such a
  // stream hands out only the samples captured, never silence for a gap
  // (see SampleDelivery): a meter must not show a stall as quiet.
  bool monitoring = false;
  std::function<void(int, int)> onError;
  std::function<void(AVFrame*, int)> onFrame;
  int index = 0;

  // Samples per channel handed to onFrame, for statistics.
  std::atomic<uint64_t> samplesDelivered{0};

 protected:
  // Start's device part, before the thread exists: true, or false (logged).
  virtual bool BeginCapture() { return true; }
  // Makes a capture thread that waits look at running at once.
  virtual void WakeCaptureThread() {}
  // After the thread was joined: lets go of what capture held.
  virtual void EndCapture() {}
  // The capture thread's body: runs until running turns false.
  virtual void CaptureLoop() = 0;
  // Every backend's destructor calls Stop (or this) first: the thread must
  // end before the members it uses go away.
  void JoinCaptureThread();

  int64_t startTime_ = 0;
};
