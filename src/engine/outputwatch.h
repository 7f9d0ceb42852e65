#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/recordfailure.h"

// Watches that a recording's file is still where it was created: a file
// whose folder is deleted (or that is deleted itself) goes on taking the
// writes on most systems, and is then lost at the stop. Looks twice a
// second on a thread of its own and tells the first loss once.
class OutputWatch {
 public:
  OutputWatch() = default;
  ~OutputWatch();
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  // `onLost` is called on the watch's thread with FolderRemoved or
  // FileRemoved.
  void Start(const std::string& utf8Path, std::function<void(RecordFailure)> onLost);
  void Stop();

  // What became of the file: None while it is there (or cannot be told).
  static RecordFailure Check(const std::string& utf8Path);

 private:
  void Run();

  std::string path_;
  std::function<void(RecordFailure)> onLost_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};
