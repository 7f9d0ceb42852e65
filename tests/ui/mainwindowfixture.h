#pragma once

// What the main-window tests share: the test desktop, a save folder of the
// test's own, the window opened and shown, its named children, the program's
// message boxes answered, and no recording left running at the end.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/appsettings.h"
#include "mainwindow.h"
#include "messagecatcher.h"
#include "uitesthelpers.h"

class MainWindowFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  // Derived set-ups call this first and return when the test is skipped.
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(folder_.isValid());
    AppSettings& settings = AppSettings::Instance();
    settings.SetFileSavePath(folder_.path());
    settings.SetHideWhenRecord(false);
  }

  void TearDown() override {
    if (window_ && window_->IsRecording()) {
      window_->StopRecord();
      WaitFor([&] { return !window_->IsRecording(); }, 15000);
    }
    window_.reset();
  }

  MainWindow* Open() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return window_.get();
  }

  template <typename T>
  T* Child(const char* name) const {
    T* child = window_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  QTemporaryDir folder_;
  // Answers every message box, so that no test waits on one.
  MessageCatcher boxes_;
  std::unique_ptr<MainWindow> window_;
};
