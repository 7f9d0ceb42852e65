// Test helper: tells a program that the session ends, as Windows does at
// log-off or shutdown, through its top-level window of a class.
//   endsession WINDOW_CLASS
// Finds the window (waiting up to 30 s for it), sends WM_QUERYENDSESSION and
// prints "query <answer>" once it is answered, then WM_ENDSESSION (TRUE)
// and prints "end" (also when the program has gone by then). Exit code 0; 1 when there is no such window, 2 when a
// message is not answered within 10 s.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 3;
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = FindWindowW(argv[1], nullptr);
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    std::printf("no window of class %ls\n", argv[1]);
    return 1;
  }
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer)) return 2;
  std::printf("query %lu\n", static_cast<unsigned long>(answer));
  std::fflush(stdout);
  // A program may be gone once it has answered the query.
  if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 10000, &answer) && IsWindow(window)) {
    return 2;
  }
  std::printf("end\n");
  return 0;
}
