#include "core/appsettings.h"

#include <shlobj.h>
#include <windows.h>

#include "core/utils.h"

// The roaming application-data folder in its short form + "\Quillon\",
// UTF-8 like every path inside the program. An empty prefix when the
// system does not tell.
std::string AppSettings::GetDataDir() {
  wchar_t folder[MAX_PATH] = {};
  wchar_t shortFolder[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    const DWORD length = GetShortPathNameW(folder, shortFolder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) wcsncpy(shortFolder, folder, MAX_PATH - 1);
  }
  return WideToUtf8(std::wstring(shortFolder) + L"\\Quillon\\");
}
