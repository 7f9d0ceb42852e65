/*
 * Runs a capturer's thread: Start launches CaptureLoop on it, while Stop and the destructor clear
 * the running flag and wait for it to end.
 */
#include "capture/windowcapturerinterface.h"

#include <glog/logging.h>

#include "capture/threadpriority.h"

WindowCapturerInterface::~WindowCapturerInterface() { JoinCaptureThread(); }

bool WindowCapturerInterface::Start() {
  if (running) {
    LogAlreadyRunning();
    return true;
  }
  if (!initialized) return false;
  // A thread that ended through a Stop from its own callback is joined
  // before a new one takes its place.
  if (captureThread.joinable()) captureThread.join();
  // Set before the thread exists: CaptureLoop runs only while this is true and could otherwise end
  // at once.
  running = true;
  captureThread = std::thread([this] {
    RaiseCaptureThreadPriority();
    CaptureLoop();
  });
  LogStarted();
  return true;
}

void WindowCapturerInterface::LogAlreadyRunning() const {
  LOG(ERROR) << "record desktop " << name_ << " is already running";
}

void WindowCapturerInterface::LogStarted() const { LOG(INFO) << "record desktop " << name_ << " starts"; }

bool WindowCapturerInterface::Stop() {
  running = false;
  // A thread cannot join itself, so a Stop from onFrame or onError leaves it joinable for the next
  // Start.
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
  return true;
}

void WindowCapturerInterface::JoinCaptureThread() {
  running = false;
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
}
