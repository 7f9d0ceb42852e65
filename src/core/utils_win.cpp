#include "core/utils.h"

#include <glog/logging.h>
#include <windows.h>

// Narrow strings inside the program are UTF-8 (paths included: FFmpeg and
// Qt take UTF-8); the "ANSI" forms are the system's code page, for names
// the system hands out in it.

namespace {

std::wstring ToWide(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string FromWide(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::string AnsiToUtf8(const std::string& text) { return FromWide(ToWide(text, CP_ACP), CP_UTF8); }
std::wstring AnsiToWide(const std::string& text) { return ToWide(text, CP_ACP); }
std::wstring Utf8ToWide(const std::string& text) { return ToWide(text, CP_UTF8); }
std::string WideToUtf8(const std::wstring& text) { return FromWide(text, CP_UTF8); }
std::string WideToAnsi(const std::wstring& text) { return FromWide(text, CP_ACP); }

bool DirectoryExists(const std::string& path) {
  std::wstring copy = ToWide(path, CP_UTF8);
  if (copy.size() > 1 && IsSeparator(copy.back())) copy.pop_back();
  if (copy.empty()) return false;
  const DWORD attributes = GetFileAttributesW(copy.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectoryPath(const std::string& path) {
  std::wstring copy = ToWide(path, CP_UTF8);
  if (copy.empty() || !IsSeparator(copy.back())) copy.push_back(L'\\');
  // Each level in turn; GetLastError() tells the caller why the last step
  // failed. A drive ("C:") or server share ("\\server\share") at the start
  // is not created.
  size_t from = 1;
  if (copy.size() > 2 && copy[1] == L':') from = 3;
  if (copy.size() > 2 && IsSeparator(copy[0]) && IsSeparator(copy[1])) {
    from = copy.find_first_of(L"\\/", 2);
    from = from == std::wstring::npos ? copy.size() : copy.find_first_of(L"\\/", from + 1);
    if (from == std::wstring::npos) from = copy.size();
    ++from;
  }
  for (size_t i = from; i < copy.size(); ++i) {
    if (!IsSeparator(copy[i])) continue;
    const std::wstring level = copy.substr(0, i);
    if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  if (!DirectoryExists(path)) {
    SetLastError(ERROR_ALREADY_EXISTS);  // a file stands where the folder should be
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
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    LOG(ERROR) << "文件夹已经存在";
    LOG(ERROR) << "error is " << static_cast<unsigned>(error);
  } else if (error == ERROR_PATH_NOT_FOUND) {
    LOG(ERROR) << "路径不存在";
  } else {
    LOG(ERROR) << "error is " << static_cast<unsigned>(error);
  }
  return false;
}

int64_t AvailableBytes(const std::string& folder) {
  if (folder.empty()) return -1;
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(ToWide(folder, CP_UTF8).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}
