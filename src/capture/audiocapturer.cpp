#include "capture/audiocapturer.h"

#include <glog/logging.h>

#include "capture/captureclock.h"

int AudioCapturer::Start() {
  if (running) {
    LOG(ERROR) << "audio record is already running";
    return -1;
  }
  if (!initialized) {
    LOG(ERROR) << "audio record doesn't init";
    return -1;
  }
  if (captureThread.joinable()) captureThread.join();  // ended by a Stop from its own callback
  if (BeginCapture() != 0) return -1;
  startTime_ = CaptureClockNow();
  running = true;
  captureThread = std::thread([this] { CaptureLoop(); });
  return 0;
}

int AudioCapturer::Stop() {
  running = false;
  initialized = false;
  if (captureThread.joinable() && captureThread.get_id() == std::this_thread::get_id()) {
    return 0;  // called from onFrame: the thread ends when the callback returns
  }
  WakeCaptureThread();
  JoinCaptureThread();
  EndCapture();
  return 0;
}

void AudioCapturer::JoinCaptureThread() {
  running = false;
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
}
