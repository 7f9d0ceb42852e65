// The main window on a desktop without a system tray: closing it with
// hide-on-close set must leave a way back, so it is minimised, not hidden.
// The program brings up an X display of its own (Xvfb, no tray on it) and
// runs there; the test desktop's display, which has a tray, is not used.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "core/appsettings.h"
#include "mainwindow.h"
#include "quillonresources.h"
#include "support/logcapture.h"
#include "support/testprocess.h"
#include "uitesthelpers.h"

namespace {

// An Xvfb server on a free display number, for the life of the program.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
               "-nolisten", "tcp", "+extension", "RANDR", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }

  ~PrivateDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // ":N", or empty when the server did not come up.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

TEST(MainWindowWithoutTrayTest, CloseMinimisesInsteadOfHiding) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this display has a tray";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  AppSettings& settings = AppSettings::Instance();
  ASSERT_TRUE(settings.Init());
  settings.SetFileSavePath(folder.path());
  settings.SetHideWhenClose(true);

  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  LogCapture log;
  window.onButtonCloseClicked();
  EXPECT_TRUE(window.isMinimized());
  EXPECT_FALSE(window.isHidden()) << "hidden with no tray to bring it back";
  EXPECT_FALSE(window.TrayIcon()->isVisible());
  EXPECT_TRUE(log.Contains("no system tray"));

  // It comes back like any minimised window, here by a second launch.
  window.Activate();
  EXPECT_TRUE(WaitFor([&] { return !window.isMinimized() && window.isVisible(); }));
}

}  // namespace

int main(int argc, char** argv) {
  const auto home = PrepareTestProcess(&argc, argv);
  PrivateDisplay display;
  if (display.Name().empty()) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  qputenv("DISPLAY", display.Name().c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  InitQuillonResources();
  return RUN_ALL_TESTS();
}
