#include "core/filelock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::~FileLock() { Unlock(); }

FileLock::Result FileLock::TryLock(const std::string& path, bool create) {
  Unlock();
  // Never blocks (a FIFO at the path) and never follows a link: the lock
  // is on the file itself.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return Result::CannotOpen;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::CannotOpen;
  }
  handle_ = fd;
  return Result::Locked;
}

void FileLock::Unlock() {
  if (handle_ == kNone) return;
  close(int(handle_));  // releases the lock
  handle_ = kNone;
}
