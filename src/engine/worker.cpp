/*
 * Runs a drain function on its own thread whenever it is notified or a wait times out, and a
 * finish function once after the stop.
 */
#include "engine/worker.h"

#include <chrono>

bool Worker::Start(std::function<void()> drain, std::function<void()> finish) {
  if (running_) return false;
  // A thread that has ended must still be joined before thread_ can be assigned again.
  if (thread_.joinable()) thread_.join();
  drain_ = std::move(drain);
  finish_ = std::move(finish);
  running_ = true;
  thread_ = std::thread(&Worker::Loop, this);
  return true;
}

void Worker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    ready_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Worker::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
  }
  wake_.notify_all();
}

void Worker::Loop() {
  while (running_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!ready_ && running_) wake_.wait_for(lock, std::chrono::milliseconds(300));
      // Cleared before the drain, so a Notify during it causes another round.
      ready_ = false;
    }
    if (drain_) drain_();
  }
  if (finish_) finish_();
}
