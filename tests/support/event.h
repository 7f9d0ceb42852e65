#pragma once

// A one-shot event for tests: one thread sets it, others wait for it with a
// deadline. (std::promise is not used: with mingw-w64's libstdc++ DLL its
// std::call_once jumps to address 0 when set from another thread.)

#include <chrono>
#include <condition_variable>
#include <mutex>

class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  // True when set within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};
