#include "core/utils.h"

#include <glog/logging.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QString>
#include <cerrno>

std::string AnsiToUtf8(const std::string& text) { return text; }

std::wstring AnsiToWide(const std::string& text) {
  return QString::fromStdString(text).toStdWString();
}

std::string WideToUtf8(const std::wstring& text) {
  return QString::fromStdWString(text).toStdString();
}

std::string WideToAnsi(const std::wstring& text) { return WideToUtf8(text); }

std::wstring Utf8ToWide(const std::string& text) { return AnsiToWide(text); }

bool DirectoryExists(const std::string& path) {
  std::string copy = path;
  if (copy.size() > 1 && copy.back() == '/') copy.pop_back();
  struct stat info {};
  return !copy.empty() && stat(copy.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeDirectoryPath(const std::string& path) {
  std::string copy = path;
  if (copy.empty() || copy.back() != '/') copy.push_back('/');
  // Create each level in turn, like "mkdir -p"; errno tells the caller why
  // the last step failed.
  for (size_t slash = copy.find('/', 1); slash != std::string::npos;
       slash = copy.find('/', slash + 1)) {
    const std::string level = copy.substr(0, slash);
    if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (!DirectoryExists(copy)) {
    errno = EEXIST;  // a file stands where the folder should be
    return false;
  }
  return true;
}

bool EnsureDirectory(const std::string& path) {
  if (DirectoryExists(path)) {
    LOG(ERROR) << "dir has existed";
    return true;
  }
  if (MakeDirectoryPath(path)) return true;
  const int error = errno;
  if (error == EEXIST) {
    LOG(ERROR) << "文件夹已经存在";
    LOG(ERROR) << "error is " << static_cast<unsigned>(error);
  } else if (error == ENOENT) {
    LOG(ERROR) << "路径不存在";
  } else {
    LOG(ERROR) << "error is " << static_cast<unsigned>(error);
  }
  return false;
}

int64_t AvailableBytes(const std::string& folder) {
  struct statvfs info {};
  if (folder.empty() || statvfs(folder.c_str(), &info) != 0) return -1;
  // f_bavail leaves out the blocks kept for the superuser.
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (unit == 0 || info.f_blocks == 0) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(info.f_bavail) * unit);
}
