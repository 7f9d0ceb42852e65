#pragma once

#include <QString>
#include <memory>

// The mark of the running instance: held for the life of the process and
// freed by the system when the process ends, however it ends, so that a
// crashed instance never blocks the next start.
//
// On Linux a lock file in the user's runtime folder (an flock that dies
// with the process); on Windows a named mutex in the user's session
// ("Local\<key>"), which disappears with its last handle (a lock file there
// is judged by its process id, which Windows may have given to the next
// program already).
//
// Threads: one thread at a time.
class InstanceLock {
 public:
  InstanceLock(const QString& folder, const QString& key);
  ~InstanceLock();

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the mark (or held it already).
  bool TryAcquire();

  // Windows lets only the foreground process hand the foreground on: the
  // second instance calls this before it wakes the first, so that the
  // first may come to the front. Nothing elsewhere.
  static void AllowOthersToComeForward();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  QString folder_;
  QString key_;
};
