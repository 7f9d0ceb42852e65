#include "wintestsupport.h"

#include <chrono>

namespace {

constexpr UINT kRunJobs = WM_APP + 1;
const wchar_t kClassName[] = L"QuillonTestBlock";
const wchar_t kPatternClassName[] = L"QuillonTestPattern";
// The scene's cursor, read by the window procedure on the scene's thread.
HCURSOR sceneCursor = nullptr;

COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

void FillSolid(HDC dc, int left, int top, int right, int bottom, uint32_t rgb) {
  HBRUSH brush = CreateSolidBrush(ToColorRef(rgb));
  RECT rect{left, top, right, bottom};
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void PaintPattern(HWND window, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  const int midX = client.right / 2;
  const int midY = client.bottom / 2;
  FillSolid(dc, 0, 0, midX, midY, PatternColourAt(0, 0, client.right, client.bottom));
  FillSolid(dc, midX, 0, client.right, midY, PatternColourAt(midX, 0, client.right, client.bottom));
  FillSolid(dc, 0, midY, midX, client.bottom, PatternColourAt(0, midY, client.right, client.bottom));
  FillSolid(dc, midX, midY, client.right, client.bottom, PatternColourAt(midX, midY, client.right, client.bottom));
  GdiFlush();
}

LRESULT CALLBACK PatternProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETCURSOR && sceneCursor != nullptr) {
    SetCursor(sceneCursor);
    return TRUE;
  }
  if (message == WM_ERASEBKGND) return TRUE;
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    PaintPattern(window, dc);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_PRINTCLIENT) {
    PaintPattern(window, reinterpret_cast<HDC>(wParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

uint32_t PatternColourAt(int x, int y, int width, int height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!bottom) return right ? kGreen : kRed;
  return right ? kYellow : kBlue;
}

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
  thread_ = std::thread(&TestScene::ThreadMain, this);
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return threadReady_; });
}

TestScene::~TestScene() {
  RunOnSceneThread([this] {
    for (HWND window : windows_) DestroyWindow(window);
    windows_.clear();
  });
  PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  thread_.join();
  for (HBRUSH brush : brushes_) DeleteObject(brush);
  if (cursor_ != nullptr) DestroyCursor(cursor_);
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
  windowClass.lpfnWndProc = PatternProc;
  windowClass.lpszClassName = kPatternClassName;
  RegisterClassW(&windowClass);
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
  {
    std::lock_guard<std::mutex> guard(lock_);
    threadId_ = GetCurrentThreadId();
    threadReady_ = true;
  }
  changed_.notify_all();
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kRunJobs) {
      std::deque<std::function<void()>> pending;
      {
        std::lock_guard<std::mutex> guard(lock_);
        pending.swap(jobs_);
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
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back([this, &work, &done] {
      work();
      {
        std::lock_guard<std::mutex> inner(lock_);
        done = true;
      }
      changed_.notify_all();
    });
  }
  PostThreadMessageW(threadId_, kRunJobs, 0, 0);
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&done] { return done; });
}

void TestScene::AddBlock(int x, int y, int width, int height, uint32_t rgb) {
  RunOnSceneThread([=] {
    HBRUSH brush = CreateSolidBrush(ToColorRef(rgb));
    brushes_.push_back(brush);
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"block", WS_POPUP, x, y, width,
                                  height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
    // Shown without activation, so that Wine leaves the window unmanaged:
    // a managed one takes seconds to close without a window manager.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    windows_.push_back(window);
  });
}

void TestScene::AddBackground(uint32_t rgb) {
  AddBlock(0, 0, 1920, 540, rgb);
  AddBlock(0, 540, 1920, 540, rgb);
}

void TestScene::ShowCursorAt(uint32_t rgb, int size, int hotX, int hotY, int x, int y) {
  RunOnSceneThread([=] {
    if (cursor_ == nullptr) cursor_ = MakeSolidCursor(rgb, size, hotX, hotY);
    sceneCursor = cursor_;
    // The system reports the cursor of the foreground window's thread.
    if (!windows_.empty()) SetForegroundWindow(windows_.back());
    SetCursorPos(x, y);
    SetCursor(cursor_);
  });
}

void TestScene::HideCursor() {
  RunOnSceneThread([] { ShowCursor(FALSE); });
}

HWND TestScene::AddPatternWindow(int x, int y, int width, int height, const wchar_t* title) {
  HWND created = nullptr;
  RunOnSceneThread([&] {
    created = CreateWindowExW(0, kPatternClassName, title, WS_POPUP, x, y, width, height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    // Below the top-most blocks; shown without activation (see AddBlock).
    SetWindowPos(created, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(created, nullptr, TRUE);
    UpdateWindow(created);
    windows_.push_back(created);
  });
  return created;
}

void TestScene::PlaceWindow(HWND window, int x, int y, int width, int height) {
  RunOnSceneThread([=] {
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
  });
}

void TestScene::MinimiseWindow(HWND window) {
  RunOnSceneThread([=] { ShowWindow(window, SW_SHOWMINNOACTIVE); });
}

void TestScene::RaiseWindow(HWND window) {
  RunOnSceneThread([=] { SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); });
}

void TestScene::Freeze(int milliseconds, std::atomic<bool>* ended) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back([milliseconds, ended] {
      Sleep(static_cast<DWORD>(milliseconds));
      ended->store(true);
    });
  }
  PostThreadMessageW(threadId_, kRunJobs, 0, 0);
}

void TestScene::CloseWindow(HWND window) {
  RunOnSceneThread([=] {
    DestroyWindow(window);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (*it == window) {
        windows_.erase(it);
        break;
      }
    }
  });
}
