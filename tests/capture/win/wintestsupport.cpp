#include "wintestsupport.h"

#include <chrono>

namespace {

constexpr UINT kRunJobs = WM_APP + 1;
const wchar_t kClassName[] = L"QuillonTestBlock";
// The scene's cursor, read by the window procedure on the scene's thread.
HCURSOR sceneCursor = nullptr;

COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

}  // namespace

HCURSOR MakeSolidCursor(uint32_t rgb, int size, int hotX, int hotY) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i) pixels[i] = 0xff000000u | rgb;
  // AND mask all zero: every pixel of the colour bitmap replaces the screen.
  std::vector<uint8_t> maskBits(static_cast<size_t>((size + 15) / 16 * 2) * size, 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, maskBits.data());
  ICONINFO info{};
  info.fIcon = FALSE;
  info.xHotspot = static_cast<DWORD>(hotX);
  info.yHotspot = static_cast<DWORD>(hotY);
  info.hbmMask = mask;
  info.hbmColor = colour;
  HCURSOR cursor = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return cursor;
}

TestScene::TestScene() {
  thread = std::thread(&TestScene::ThreadMain, this);
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [this] { return threadReady; });
}

TestScene::~TestScene() {
  RunOnSceneThread([this] {
    for (HWND window : windows) DestroyWindow(window);
    windows.clear();
  });
  PostThreadMessageW(threadId, WM_QUIT, 0, 0);
  thread.join();
  for (HBRUSH brush : brushes) DeleteObject(brush);
  if (cursor != nullptr) DestroyCursor(cursor);
}

LRESULT CALLBACK TestScene::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR && sceneCursor != nullptr) {
    SetCursor(sceneCursor);
    return TRUE;
  }
  if (message == WM_ERASEBKGND) return TRUE;
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    FillRect(dc, &paint.rcPaint, reinterpret_cast<HBRUSH>(GetWindowLongPtrW(window, GWLP_USERDATA)));
    EndPaint(window, &paint);
    GdiFlush();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void TestScene::ThreadMain() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&windowClass);
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
  {
    std::lock_guard<std::mutex> guard(lock);
    threadId = GetCurrentThreadId();
    threadReady = true;
  }
  changed.notify_all();
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kRunJobs) {
      std::deque<std::function<void()>> pending;
      {
        std::lock_guard<std::mutex> guard(lock);
        pending.swap(jobs);
      }
      for (auto& job : pending) job();
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TestScene::RunOnSceneThread(std::function<void()> work) {
  bool done = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    jobs.push_back([this, &work, &done] {
      work();
      {
        std::lock_guard<std::mutex> inner(lock);
        done = true;
      }
      changed.notify_all();
    });
  }
  PostThreadMessageW(threadId, kRunJobs, 0, 0);
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [&done] { return done; });
}

void TestScene::AddBlock(int x, int y, int width, int height, uint32_t rgb) {
  RunOnSceneThread([=] {
    HBRUSH brush = CreateSolidBrush(ToColorRef(rgb));
    brushes.push_back(brush);
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"block", WS_POPUP, x, y, width,
                                  height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
    // Shown without activation, so that Wine leaves the window unmanaged:
    // a managed one takes seconds to close without a window manager.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    windows.push_back(window);
  });
}

void TestScene::AddBackground(uint32_t rgb) {
  AddBlock(0, 0, 1920, 540, rgb);
  AddBlock(0, 540, 1920, 540, rgb);
}

void TestScene::ShowCursorAt(uint32_t rgb, int size, int hotX, int hotY, int x, int y) {
  RunOnSceneThread([=] {
    if (cursor == nullptr) cursor = MakeSolidCursor(rgb, size, hotX, hotY);
    sceneCursor = cursor;
    // The system reports the cursor of the foreground window's thread.
    if (!windows.empty()) SetForegroundWindow(windows.back());
    SetCursorPos(x, y);
    SetCursor(cursor);
  });
}

void TestScene::HideCursor() {
  RunOnSceneThread([] { ShowCursor(FALSE); });
}
