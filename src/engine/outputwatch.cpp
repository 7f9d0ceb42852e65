/*
 * Polls a path on a worker thread until it is gone or the watch is stopped. Start stores the path
 * and callback before the thread exists; Stop sets a flag under the mutex, wakes the thread and
 * joins it.
 */
#include "engine/outputwatch.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::chrono::milliseconds kPeriod{500};

bool Missing(const std::filesystem::path& path) {
  std::error_code error;
  // Errors other than absence yield a different type, so a path that cannot be examined counts as
  // present.
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
}

}  // namespace

OutputWatch::~OutputWatch() { Stop(); }

RecordFailure OutputWatch::Check(const std::string& utf8Path) {
  const std::filesystem::path path = std::filesystem::u8path(utf8Path);
  if (!Missing(path)) return RecordFailure::None;
  return Missing(path.parent_path()) ? RecordFailure::FolderRemoved : RecordFailure::FileRemoved;
}

void OutputWatch::Start(const std::string& utf8Path, std::function<void(RecordFailure)> onLost) {
  Stop();
  path_ = utf8Path;
  onLost_ = std::move(onLost);
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void OutputWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OutputWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kPeriod, [this] { return stopping_; })) {
    const RecordFailure lost = Check(path_);
    if (lost == RecordFailure::None) continue;
    // Unlocked so that a Stop meanwhile can set its flag; it then waits in join until the callback
    // returns.
    lock.unlock();
    onLost_(lost);
    return;
  }
}
