// Main of the tests on a desktop with a window manager (the message-box
// tests of test_messageboxes.cpp, the combo-box lists of
// test_combopopups.cpp): the program brings up an X display of its own
// (Xvfb) with openbox on it, which really minimises (unmaps) a minimised
// window and keeps dialogs over their windows, and runs the tests there.
// QUILLON_TEST_WM=xfwm4 runs xfwm4 instead. The test desktop's display,
// which has no window manager, is not used.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <string>

#include "quillonresources.h"
#include "support/testprocess.h"

namespace {

pid_t Spawn(const char* program, const std::vector<std::string>& args, int keep_fd = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  (void)keep_fd;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execvp(program, argv.data());
  ::_exit(127);
}

// An Xvfb server on a free display number with openbox on it, for the life
// of the program.
class DisplayWithWindowManager {
 public:
  DisplayWithWindowManager() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = Spawn("Xvfb", {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                           "+extension", "RANDR"},
                  fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    if (WindowManager() == "xfwm4") {
      wm_ = Spawn("xfwm4", {"--compositor=off", "--sm-client-disable"});
    } else {
      wm_ = Spawn("openbox", {"--sm-disable"});
    }
    // openbox owns the window manager selection once it runs.
    for (int i = 0; i < 100 && !WindowManagerRuns(); ++i) ::usleep(50 * 1000);
    if (!WindowManagerRuns()) name_.clear();
  }

  ~DisplayWithWindowManager() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  static std::string WindowManager() {
    const char* name = ::getenv("QUILLON_TEST_WM");
    return name && *name ? name : "openbox";
  }

  // ":N", or empty when the server or the window manager did not come up.
  const std::string& Name() const { return name_; }

 private:
  static bool WindowManagerRuns() {
    QProcess query;
    query.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return query.waitForFinished(2000) && query.readAll().contains("window id");
  }

  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto home = PrepareTestProcess(&argc, argv);
  const std::string wm = DisplayWithWindowManager::WindowManager();
  if (QProcess::execute("sh", {"-c", QString::fromStdString("command -v " + wm + " >/dev/null")}) != 0) {
    fprintf(stderr, "skipped: %s is not installed (scripts/install-deps.sh --tests)\n", wm.c_str());
    return 77;
  }
  DisplayWithWindowManager display;
  if (display.Name().empty()) {
    fprintf(stderr, "Xvfb with %s did not start\n", wm.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  InitQuillonResources();
  return RUN_ALL_TESTS();
}
