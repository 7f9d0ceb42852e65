#include "engine/outputfile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "core/utils.h"
#include "core/winhandle.h"

namespace {

std::string SystemErrorText(DWORD code) {
  LocalMemPtr<char> text;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(static_cast<char**>(InOut(text))), 0, nullptr);
  std::string result = text ? text.get() : "error " + std::to_string(code);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) result.pop_back();
  return result;
}

}  // namespace

namespace outputfile {

int OpenRegular(const std::string& utf8Path, bool overwrite, bool* exists, std::string* reason) {
  const std::wstring path = Utf8ToWide(utf8Path);
  // The reparse point itself (a symbolic link, a junction) is opened, never
  // what it points to; the checks below then refuse it. The file stays
  // readable and writable by others: the length is written into it by path
  // before it is closed.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HandlePtr file = FileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, flags, nullptr));
  DWORD error = !file ? GetLastError() : ERROR_SUCCESS;
  const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  if (!file && taken && overwrite) {
    file = FileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr));
    error = !file ? GetLastError() : ERROR_SUCCESS;
  }
  if (!file) {
    *exists = taken && !overwrite;
    *reason = SystemErrorText(error);
    return -1;
  }
  // A device name (NUL, CON, COM1, ...) opens the device whatever the folder.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    *reason = "it is not a regular file";
    return -1;
  }
  if (!SetEndOfFile(file.get())) {
    *reason = SystemErrorText(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    *reason = "no descriptor for the file";
    return -1;
  }
  static_cast<void>(file.release());  // the descriptor owns it now
  return fd;
}

int Write(int fd, const uint8_t* data, int size, int* error) {
  const int n = _write(fd, data, static_cast<unsigned>(size));
  if (n < 0) *error = errno;
  return n;
}

int64_t Seek(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }

int64_t Size(int fd) { return _filelengthi64(fd); }

void Close(int fd) { _close(fd); }

}  // namespace outputfile
