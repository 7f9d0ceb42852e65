#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The worker thread shared by the encoders and audio filters.
//
// A producer hands over its data (through a structure with a lock of its
// own) and calls Notify(). The worker wakes when notified, or every 300 ms,
// and runs `drain`. Producers never wait for a drain to finish: a slow
// encoder must not stall capture. After Stop() the loop ends and `finish`
// runs once on the worker, so it can drain what is left and flush.
//
// Start and Stop run on the owner's thread; never Stop from the worker.
class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { Stop(); }

  // False when already running.
  bool Start(std::function<void()> drain, std::function<void()> finish = nullptr);
  // Clears running, wakes the worker and joins it. Safe when not running.
  void Stop();
  // Any thread: there is something to drain.
  void Notify();

  bool IsRunning() const { return running_; }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool ready_ = false;  // guarded by mutex_
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::function<void()> drain_;
  std::function<void()> finish_;
};
