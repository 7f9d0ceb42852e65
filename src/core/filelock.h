#pragma once

#include <cstdint>
#include <string>

// An exclusive lock on a file that another process (or another FileLock in
// this one) can see: a recorder holds one on the file it writes, so that
// whoever finishes interrupted recordings leaves that file alone. It does
// not keep anyone from reading or writing the file.
//
// Linux: flock() on a descriptor of its own. Windows: LockFileEx on one
// byte far beyond any file's end, through a handle of its own that shares
// reading, writing and deleting, so the bytes of the file stay open to its
// writer's own handle.
class FileLock {
 public:
  enum class Result {
    Locked,
    HeldElsewhere,  // someone else holds the lock
    CannotOpen,     // no such file, or no access
  };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file (UTF-8 path; created when create is true and it does
  // not exist, never truncated) and takes the lock without waiting.
  Result TryLock(const std::string& path, bool create = false);
  void Unlock();
  bool Held() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};
