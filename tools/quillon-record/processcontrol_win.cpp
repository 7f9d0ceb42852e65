#include "processcontrol.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cwctype>

#include "core/utils.h"

namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(stopEvent);
      // For the close, log-off and shutdown events the system ends the
      // process when this returns; give the main loop time to finish the
      // file first (the system allows about five seconds).
      if (type >= CTRL_CLOSE_EVENT) Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void StartPlatformServices() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

void CatchStopRequests() {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitForStopRequest(int milliseconds) {
  return WaitForSingleObject(stopEvent, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

std::string NoMonitorReason() { return "no monitor found"; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

namespace {

// NUL, CON, PRN, AUX, COM1-9, LPT1-9 (any case, with any extension, also
// with trailing dots or spaces) name a device in every folder.
bool IsDeviceName(std::wstring name) {
  const size_t slash = name.find_last_of(L"\\/:");
  if (slash != std::wstring::npos) name = name.substr(slash + 1);
  const size_t dot = name.find(L'.');
  if (dot != std::wstring::npos) name = name.substr(0, dot);
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) name.pop_back();
  for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
  for (const wchar_t* device : {L"NUL", L"CON", L"PRN", L"AUX", L"CONIN$", L"CONOUT$"}) {
    if (name == device) return true;
  }
  return name.size() == 4 && (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0) &&
         name[3] >= L'1' && name[3] <= L'9';
}

}  // namespace

std::string OutputRefusal(const std::string& path, bool overwrite) {
  const std::wstring wide = Utf8ToWide(path);
  if (IsDeviceName(wide) || wide.compare(0, 4, L"\\\\.\\") == 0 || wide.compare(0, 4, L"\\\\?\\") == 0) {
    return "output is a device name, not a file: " + path;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::string();  // a new name
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return "output is a symbolic link or junction, refused (it would write into another file): " + path;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "output is a folder: " + path;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "output is a device, not a file: " + path;
  if (!overwrite) return "output exists already (--overwrite replaces it): " + path;
  return std::string();
}
