// Test helper: tells a program that the session ends, as Windows does at
// log-off or shutdown, through its top-level windows.
//   endsession WINDOW_CLASS
//   endsession --title TITLE [FOLDER COPY_FOLDER]
// Finds the window of the class, or of the title (waiting up to 30 s for
// it). With a class it is the one window told; with a title every top-level
// window of that window's process is told, as the system tells them all.
// Sends WM_QUERYENDSESSION to each and prints "query <answer>", where the
// answer is 1 only when every window agreed; with FOLDER, copies FOLDER's
// *.mp4 files into COPY_FOLDER right when the last answer has come, so that
// what the files held at that moment can be judged. Then sends WM_ENDSESSION
// (TRUE) to each and prints "end" (also when the program has gone by then).
// Exit code 0; 1 when there is no such window, 2 when a message is not
// answered within 10 s.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Search {
  DWORD process;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindowOfProcess(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->process) search->windows.push_back(window);
  return TRUE;
}

void CopyRecordings(const std::wstring& folder, const std::wstring& copyFolder) {
  WIN32_FIND_DATAW found = {};
  const HANDLE search = FindFirstFileW((folder + L"\\*.mp4").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    CopyFileW((folder + L"\\" + found.cFileName).c_str(), (copyFolder + L"\\" + found.cFileName).c_str(), FALSE);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 3;
  const bool byTitle = std::wstring(argv[1]) == L"--title";
  if (byTitle && argc < 3) return 3;
  const wchar_t* name = byTitle ? argv[2] : argv[1];
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = byTitle ? FindWindowW(nullptr, name) : FindWindowW(name, nullptr);
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    std::printf("no window %ls\n", name);
    return 1;
  }
  Search search = {0, {}};
  if (byTitle) {
    GetWindowThreadProcessId(window, &search.process);
    EnumWindows(CollectWindowOfProcess, reinterpret_cast<LPARAM>(&search));
  } else {
    search.windows.push_back(window);
  }

  bool agreed = true;
  for (HWND each : search.windows) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(each, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer)) return 2;
    if (answer == FALSE) agreed = false;
  }
  if (byTitle && argc >= 5) CopyRecordings(argv[3], argv[4]);
  std::printf("query %d\n", agreed ? 1 : 0);
  std::fflush(stdout);

  for (HWND each : search.windows) {
    DWORD_PTR answer = 0;
    // A program may be gone once it has answered the query.
    if (!SendMessageTimeoutW(each, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 10000, &answer) && IsWindow(each)) {
      return 2;
    }
  }
  std::printf("end\n");
  return 0;
}
