/*
 * Opens and drives the recording's file with POSIX calls. OpenRegular judges the file by its open
 * descriptor, so what was checked is what gets written, and the caller passes that descriptor on
 * to the other functions until Close.
 */
#include "engine/outputfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace outputfile {

int OpenRegular(const std::string& utf8Path, bool overwrite, bool* exists, std::string* reason) {
  // Without O_NONBLOCK a FIFO would block the open until a reader came.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(utf8Path.c_str(), flags | O_CREAT | O_EXCL, 0644);
  // Without O_CREAT, a name that vanished since the first attempt fails with ENOENT and is not
  // created.
  if (fd < 0 && errno == EEXIST && overwrite) fd = open(utf8Path.c_str(), flags);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *reason = "it is not a regular file";
    return -1;
  }
  // Emptied only once it is known to be a regular file, hence no O_TRUNC above. O_NONBLOCK has
  // served the open and is taken off again.
  if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    *reason = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int Write(int fd, const uint8_t* data, int size, int* error) {
  for (;;) {
    const ssize_t n = write(fd, data, static_cast<size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

int64_t Seek(int fd, int64_t offset, int whence) { return lseek(fd, offset, whence); }

int64_t Size(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void Close(int fd) { close(fd); }

}  // namespace outputfile
