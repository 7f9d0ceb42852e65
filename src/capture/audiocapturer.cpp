#include "capture/audiocapturer.h"

#include <glog/logging.h>

#include "capture/captureclock.h"

bool AudioCapturer::Start() {
  if (running) {
    LOG(ERROR) << "audio record is already running";
    return false;
  }
  if (!initialized) {
    LOG(ERROR) << "audio record doesn't init";
    return false;
  }
  if (captureThread.joinable()) captureThread.join();  // ended by a Stop from its own callback
  if (!BeginCapture()) return false;
  startTime_ = CaptureClockNow();
  running = true;
  captureThread = std::thread([this] { CaptureLoop(); });
  return true;
}

bool AudioCapturer::Stop() {
  running = false;
  initialized = false;
  if (captureThread.joinable() && captureThread.get_id() == std::this_thread::get_id()) {
    return true;  // called from onFrame: the thread ends when the callback returns
  }
  WakeCaptureThread();
  JoinCaptureThread();
  EndCapture();
  return true;
}

void AudioCapturer::JoinCaptureThread() {
  running = false;
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
}
