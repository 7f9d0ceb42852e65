// Another program for the hot-key tests.
//   hotkeyholder VIRTUAL_KEY MODIFIER_FLAGS   (decimal)
// Registers the combination without a window and prints "held", or
// "refused ERROR" and ends. Then prints "pressed" for each WM_HOTKEY until
// its standard input ends, releases the combination and ends.
//   hotkeyholder window TITLE
// Shows a window titled TITLE, prints "shown" and runs until its standard
// input ends: a program that has the keyboard focus.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

DWORD main_thread = 0;

// Ends the message loop once the test closes the holder's input.
DWORD WINAPI WaitForEndOfInput(void* /*unused*/) {
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
  }
  PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  return 0;
}

void Say(const char* text, unsigned long value = 0) {
  if (value) {
    std::printf("%s %lu\n", text, value);
  } else {
    std::printf("%s\n", text);
  }
  std::fflush(stdout);
}

bool ShowWindowTitled(const char* title) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = L"HotKeyHolderWindow";
  if (!RegisterClassW(&window_class)) return false;
  wchar_t wide_title[256];
  if (!MultiByteToWideChar(CP_UTF8, 0, title, -1, wide_title, 256)) return false;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, wide_title, WS_OVERLAPPEDWINDOW, 600, 200, 320, 240,
                                nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window) return false;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return true;
}

// Runs the thread's messages until the test closes the input; calls
// on_hot_key for each WM_HOTKEY.
int RunUntilEndOfInput(void (*on_hot_key)(const MSG&)) {
  HANDLE reader = CreateThread(nullptr, 0, WaitForEndOfInput, nullptr, 0, nullptr);
  if (!reader) return 3;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_HOTKEY) on_hot_key(msg);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  WaitForSingleObject(reader, INFINITE);
  CloseHandle(reader);
  return 0;
}

constexpr int kId = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hotkeyholder VIRTUAL_KEY MODIFIER_FLAGS | hotkeyholder window TITLE\n");
    return 2;
  }
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
  main_thread = GetCurrentThreadId();
  if (std::strcmp(argv[1], "window") == 0) {
    if (!ShowWindowTitled(argv[2])) {
      Say("failed", GetLastError());
      return 1;
    }
    Say("shown");
    return RunUntilEndOfInput([](const MSG&) {});
  }
  const UINT virtual_key = static_cast<UINT>(std::strtoul(argv[1], nullptr, 10));
  const UINT modifiers = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
  if (!RegisterHotKey(nullptr, kId, modifiers, virtual_key)) {
    Say("refused", GetLastError());
    return 1;
  }
  Say("held");
  const int result = RunUntilEndOfInput([](const MSG& message) {
    if (message.wParam == kId) Say("pressed");
  });
  UnregisterHotKey(nullptr, kId);
  return result;
}
