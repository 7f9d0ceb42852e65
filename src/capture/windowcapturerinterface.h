#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "capture/capturetypes.h"
#include "capture/framedamage.h"
#include "capture/stillimage.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

// What onError reports.
enum CaptureError : int {
  CaptureFailed = -1,     // capture broke
  CaptureNoPicture = -2,  // the source sent no picture in time after the start
  CaptureEnded = -3,      // the source ended (the user stopped sharing the screen)
  CaptureWindowClosed = -4,  // the recorded window was closed (or destroyed)
};

// A screen source, and the base every screen backend builds on: it owns
// the capture thread, the running flag and the callbacks. The capture
// thread calls onFrame(frame, damage) with one reused BGRA AVFrame
// (linesize = width * 4, top row first) whose pixels are valid only during
// the call; pts = pkt_dts = CaptureClockNow() in microseconds. `damage`
// says what changed since the frame before: null when the capturer does not
// track changes (the frame may have changed anywhere). Both stay the
// capturer's: the callback reads them during the call and keeps neither
// pointer.
//
// Threads: Init, Start, Stop, SetCallbacks and the destructor run on the
// owner's thread; onFrame and onError run on the capture thread, which may
// call Stop from them (it then only asks the thread to end).
class WindowCapturerInterface {
 public:
  virtual ~WindowCapturerInterface();

  // Opens against the monitor (null handle: the default output), releases
  // again, and reports whether opening worked.
  virtual bool Probe(MonitorHandle monitor) = 0;
  virtual bool Init(const CaptureParams& params) = 0;
  // Runs CaptureLoop on a new capture thread at raised priority. False
  // without a successful Init; true (and logged) when it runs already.
  bool Start();
  // Ends the capture thread and waits for it; from the capture thread
  // itself it only asks it to end. True.
  bool Stop();
  // Synchronous grab into a caller buffer of width * height * 4 bytes.
  virtual bool CaptureFrame(uint8_t* dst, int* width, int* height) = 0;
  // Still image of a monitor; the null image on failure.
  virtual StillImage CaptureImage(MonitorHandle monitor) = 0;

  // Called once by the owner before Start.
  void SetCallbacks(std::function<void(AVFrame*, const FrameDamage*)> frameCallback,
                    std::function<void(int)> errorCallback) {
    onFrame = std::move(frameCallback);
    onError = std::move(errorCallback);
  }

  std::atomic<bool> running{false};
  std::atomic<bool> initialized{false};
  std::thread captureThread;
  std::function<void(AVFrame*, const FrameDamage*)> onFrame;
  std::function<void(int)> onError;
  AVRational timeBase{1, 1000000};
  int pixelFormat = -1;  // AV_PIX_FMT_NONE; AV_PIX_FMT_BGRA after Init
  ScreenRect captureRect{};
  // Set by a failed Init when the user declined to share the screen (a
  // system dialog that asks first was dismissed): no error to show.
  bool initCancelled = false;

  // Counters for statistics: frames handed to onFrame, and schedule slots
  // that passed without a frame because capture ran late.
  std::atomic<uint64_t> framesDelivered{0};
  std::atomic<uint64_t> framesSkipped{0};

 protected:
  // name: how log lines call this capturer ("xshm", "portal", "gdi").
  explicit WindowCapturerInterface(const char* name) : name_(name) {}

  // The capture thread's body: runs until running turns false.
  virtual void CaptureLoop() = 0;
  // What Start logs: a second Start while running (an error by default)
  // and a start; a backend whose lines read otherwise says its own.
  virtual void LogAlreadyRunning() const;
  virtual void LogStarted() const;
  // Every backend's destructor calls this (or Stop) first: the thread must
  // end before the members it uses go away.
  void JoinCaptureThread();

  const char* name_;
};
