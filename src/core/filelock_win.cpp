#include "core/filelock.h"

#include <windows.h>

#include "core/utils.h"
#include "core/winhandle.h"

namespace {

// Far beyond the end of any file, so that the locked byte is never one the
// file's writer reads or writes (Windows' byte locks are mandatory).
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

FileLock::~FileLock() { Unlock(); }

FileLock::Result FileLock::TryLock(const std::string& path, bool create) {
  Unlock();
  HandlePtr file = FileHandle(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Result::CannotOpen;
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Result::HeldElsewhere : Result::CannotOpen;
  }
  handle_ = reinterpret_cast<intptr_t>(file.release());  // Unlock unlocks and closes it
  return Result::Locked;
}

void FileLock::Unlock() {
  if (handle_ == kNone) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at = {};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(file, 0, 1, 0, &at);
  CloseHandle(file);
  handle_ = kNone;
}
