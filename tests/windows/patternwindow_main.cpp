// quillon-patternwindow.exe X Y W H TITLE: a window for the tests of
// quillon-record.exe under Wine. Shows an ordinary top-level window of
// W x H at (X, Y) painting four coloured quadrants (wintestsupport.h's
// pattern), writes its handle in decimal and a newline on its output, then
// reads lines: "move X Y" moves it (answered "moved"), "close" closes it
// (answered "closed"); the end of the input (or a minute) ends the program.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "wintestsupport.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    fwprintf(stderr, L"usage: quillon-patternwindow X Y W H TITLE\n");
    return 2;
  }
  TestScene scene;
  const int width = _wtoi(argv[3]);
  const int height = _wtoi(argv[4]);
  HWND window = scene.AddPatternWindow(_wtoi(argv[1]), _wtoi(argv[2]), width, height, argv[5]);
  if (window == nullptr) return 1;
  printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  fflush(stdout);
  // A test that dies leaves no window behind for long.
  std::thread([] {
    Sleep(60000);
    ExitProcess(0);
  }).detach();
  char line[64];
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    int x = 0;
    int y = 0;
    if (sscanf(line, "move %d %d", &x, &y) == 2) {
      scene.PlaceWindow(window, x, y, width, height);
      printf("moved\n");
      fflush(stdout);
    } else if (std::string(line).rfind("close", 0) == 0) {
      scene.CloseWindow(window);
      printf("closed\n");
      fflush(stdout);
    }
  }
  return 0;
}
