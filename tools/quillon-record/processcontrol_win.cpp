#include "processcontrol.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "core/utils.h"
#include "core/winhandle.h"

namespace {

HANDLE stopEvent = nullptr;
HANDLE stoppedEvent = nullptr;
HANDLE windowReady = nullptr;  // the session window is made, or could not be

// The system ends the process about 5 s after a console close or the
// session's end was announced; the file must be finished before.
constexpr DWORD kFinishDeadlineMs = 4500;

// Asks the main loop to stop and waits until the file is finished, or the
// deadline passes.
void StopAndWaitForTheFile() {
  SetEvent(stopEvent);
  if (WaitForSingleObject(stoppedEvent, kFinishDeadlineMs) != WAIT_OBJECT_0) {
    fprintf(stderr, "quillon-record: the recording was not finished within %lu ms\n",
            static_cast<unsigned long>(kFinishDeadlineMs));
  }
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process when this returns.
      StopAndWaitForTheFile();
      return TRUE;
    default:
      return FALSE;
  }
}

constexpr const wchar_t* kSessionWindowClass = L"QuillonRecordSession";

// The hidden window's messages. WM_QUERYENDSESSION is answered only once
// the file is finished: the session may end as soon as every program has
// said yes, and a program without a visible window is not waited for.
LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      fprintf(stderr, "quillon-record: the session is ending, the recording is finished\n");
      StopAndWaitForTheFile();
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) StopAndWaitForTheFile();
      return 0;
    case WM_CLOSE:
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Runs the hidden top-level window (the system sends the session's end to
// top-level windows only, not to message-only ones) for the life of the
// process.
DWORD WINAPI RunSessionWindow(void* /*unused*/) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = SessionWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kSessionWindowClass;
  const HWND window =
      RegisterClassExW(&windowClass) == 0
          ? nullptr
          : CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"quillon-record", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, windowClass.hInstance, nullptr);
  SetEvent(windowReady);
  if (window == nullptr) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

void StartPlatformServices() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

void CatchStopRequests() {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atexit(ReportStopped);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // The window is made before anything else goes on: a process that ends
  // (a bad argument) while another thread is still making its first
  // window can be killed on the way out instead of exiting with its code.
  windowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HandlePtr thread(CreateThread(nullptr, 0, RunSessionWindow, nullptr, 0, nullptr));
  if (thread) WaitForSingleObject(windowReady, 5000);
}

void ReportStopped() {
  if (stoppedEvent != nullptr) SetEvent(stoppedEvent);
}

bool WaitForStopRequest(int milliseconds) {
  return WaitForSingleObject(stopEvent, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

void WakeStopWait() { SetEvent(stopEvent); }

std::string NoMonitorReason() { return "no monitor found"; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  const LocalMemPtr<wchar_t*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide.get()[i]));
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
