#pragma once

#include <cstdint>
#include <string>

// Text conversions. Narrow strings are UTF-8 on Linux, so the "ANSI" forms
// are identities there; wide strings are UTF-32 (wchar_t).
std::string AnsiToUtf8(const std::string& text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);

// Directory helpers; a trailing separator is allowed.
bool DirectoryExists(const std::string& path);
// Creates every missing level of the path.
bool MakeDirectoryPath(const std::string& path);
// The folder exists afterwards, or the reason is logged and false returned.
bool EnsureDirectory(const std::string& path);

// Bytes the user may still write on the storage that holds the folder;
// -1 when the figure cannot be read (the folder is missing, or the system
// does not tell, as in some containers).
int64_t AvailableBytes(const std::string& folder);
