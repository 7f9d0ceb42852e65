// The reason a shutdown should wait for the program, on a window of this
// thread. Wine's ShutdownBlockReasonCreate is a stub that fails, and it has
// no ShutdownBlockReasonQuery: the program's imports of the two calls are
// pointed at a record of reasons per window, read back as
// ShutdownBlockReasonQuery would answer.

#include <windows.h>

#include <gtest/gtest.h>

#include <QRasterWindow>
#include <map>
#include <string>
#include <thread>

#include "app/shutdownblock.h"
#include "support/logcapture.h"

extern "C" decltype(&ShutdownBlockReasonCreate) __imp_ShutdownBlockReasonCreate;
extern "C" decltype(&ShutdownBlockReasonDestroy) __imp_ShutdownBlockReasonDestroy;

namespace {

std::map<HWND, std::wstring>& Reasons() {
  static std::map<HWND, std::wstring> reasons;
  return reasons;
}

BOOL WINAPI RecordCreate(HWND window, LPCWSTR reason) {
  // As Windows: only the thread that made the window may set its reason.
  if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Reasons()[window] = reason;
  return TRUE;
}

BOOL WINAPI RecordDestroy(HWND window) { return Reasons().erase(window) > 0; }

// ShutdownBlockReasonQuery's answer: the reason, or nothing.
std::wstring Query(HWND window) {
  const auto it = Reasons().find(window);
  return it == Reasons().end() ? std::wstring() : it->second;
}

template <typename Function>
void Point(Function* slot, Function function) {
  DWORD protection = 0;
  ASSERT_TRUE(VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection));
  *slot = function;
  VirtualProtect(slot, sizeof(void*), protection, &protection);
}

class ShutdownBlockWin : public testing::Test {
 protected:
  void SetUp() override {
    create_ = __imp_ShutdownBlockReasonCreate;
    destroy_ = __imp_ShutdownBlockReasonDestroy;
    Point(&__imp_ShutdownBlockReasonCreate, &RecordCreate);
    Point(&__imp_ShutdownBlockReasonDestroy, &RecordDestroy);
    Reasons().clear();
  }
  void TearDown() override {
    Point(&__imp_ShutdownBlockReasonCreate, create_);
    Point(&__imp_ShutdownBlockReasonDestroy, destroy_);
  }
  decltype(&ShutdownBlockReasonCreate) create_ = nullptr;
  decltype(&ShutdownBlockReasonDestroy) destroy_ = nullptr;
};

TEST_F(ShutdownBlockWin, ReasonIsSetForTheWindowAndTakenBack) {
  QRasterWindow window;
  const HWND handle = reinterpret_cast<HWND>(window.winId());
  ASSERT_TRUE(ShutdownBlock::Set(window.winId(), QString::fromUtf8("正在保存录制文件")));
  EXPECT_EQ(Query(handle), L"正在保存录制文件");
  ShutdownBlock::Clear(window.winId());
  EXPECT_EQ(Query(handle), L"");
  // Clearing twice is harmless.
  ShutdownBlock::Clear(window.winId());
  EXPECT_TRUE(Reasons().empty());
}

// Windows refuses the reason from another thread than the window's: the
// failure is logged, and nothing is set.
TEST_F(ShutdownBlockWin, AFailureIsLogged) {
  QRasterWindow window;
  const WId id = window.winId();
  LogCapture log;
  bool set = true;
  std::thread other([&] { set = ShutdownBlock::Set(id, "x"); });
  other.join();
  EXPECT_FALSE(set);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "ShutdownBlockReasonCreate failed,error is 5"));
  EXPECT_TRUE(Reasons().empty());
}

}  // namespace
