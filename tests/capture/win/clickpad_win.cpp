// A plain window for the click tests under Wine, which see the mouse only
// over windows of their own.
//   clickpad X Y WIDTH HEIGHT
// Shows a grey (0x404040) borderless window there, prints "shown" and runs
// until its standard input ends.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

DWORD mainThread = 0;

DWORD WINAPI WaitForEndOfInput(void*) {
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: clickpad X Y WIDTH HEIGHT\n");
    return 2;
  }
  mainThread = GetCurrentThreadId();
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = CreateSolidBrush(RGB(0x40, 0x40, 0x40));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"ClickPad";
  if (!RegisterClassW(&windowClass)) return 3;
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"clickpad", WS_POPUP,
                                std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return 3;
  // Shown without activation: Wine leaves it unmanaged.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(window);
  HANDLE reader = CreateThread(nullptr, 0, WaitForEndOfInput, nullptr, 0, nullptr);
  if (reader == nullptr) return 3;
  std::printf("shown\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CloseHandle(reader);
  return 0;
}
