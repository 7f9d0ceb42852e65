#include "x11testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

// ---- TestScene ----

TestScene::TestScene(const std::string& displayName) {
  display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
}

TestScene::~TestScene() {
  if (display_ == nullptr) return;
  for (Window window : windows_) XDestroyWindow(display_, window);
  for (Cursor cursor : cursors_) XFreeCursor(display_, cursor);
  XSync(display_, False);
  XCloseDisplay(display_);
}

Window TestScene::AddBlock(int x, int y, int width, int height, uint32_t rgb) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = rgb;  // 24-bit TrueColor: the pixel is the colour
  const Window root = DefaultRootWindow(display_);
  const Window window = XCreateWindow(display_, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display_, window);
  windows_.push_back(window);
  return window;
}

Window TestScene::AddTitledBlock(int x, int y, int width, int height, uint32_t rgb, const std::string& title,
                                 bool latin1Only) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = rgb;
  const Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel, &attributes);
  XStoreName(display_, window, title.c_str());
  if (!latin1Only) {
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  XMapRaised(display_, window);
  windows_.push_back(window);
  return window;
}

Window TestScene::AddChildBlock(Window parent, int x, int y, int width, int height, uint32_t rgb) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = rgb;
  const Window window = XCreateWindow(display_, parent, x, y, width, height, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel, &attributes);
  XMapWindow(display_, window);
  return window;
}

void TestScene::RemoveBlock(Window window) {
  const auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end()) return;
  windows_.erase(it);
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

void TestScene::SetBlockCursor(Window window, uint32_t rgb, int size, int hotX, int hotY) {
  const Window root = DefaultRootWindow(display_);
  const Pixmap bits = XCreatePixmap(display_, root, size, size, 1);
  GC gc = XCreateGC(display_, bits, 0, nullptr);
  XSetForeground(display_, gc, 1);
  XFillRectangle(display_, bits, gc, 0, 0, size, size);
  XFreeGC(display_, gc);
  XColor foreground{};
  foreground.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
  foreground.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
  foreground.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
  XColor background{};
  const Cursor cursor = XCreatePixmapCursor(display_, bits, bits, &foreground, &background, hotX, hotY);
  XFreePixmap(display_, bits);
  XDefineCursor(display_, window, cursor);
  cursors_.push_back(cursor);
}

void TestScene::WarpPointer(int x, int y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
}

void TestScene::Sync() { XSync(display_, False); }

// ---- PrivateXServer ----

bool PrivateXServer::Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int result = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) pid_ = -1;
  return result == 0;
}

bool PrivateXServer::Start(const std::vector<std::string>& extraArgs) {
  Stop();
  std::vector<std::string> args{"Xvfb"};
  int fds[2] = {-1, -1};
  if (name_.empty()) {
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    args.insert(args.end(), {"-displayfd", std::to_string(fds[1])});
  } else {
    Release();
    args.push_back(name_);
  }
  args.insert(args.end(), {"-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const bool spawned = Spawn(args);
  if (fds[1] >= 0) close(fds[1]);
  if (fds[0] >= 0) {
    std::string number;
    pollfd poller{fds[0], POLLIN, 0};
    char c = 0;
    while (spawned && poll(&poller, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      Stop();
      return false;
    }
    name_ = ":" + number;
  }
  return spawned && WaitUntilAnswering();
}

bool PrivateXServer::WaitUntilAnswering() {
  for (int i = 0; i < 100; ++i) {
    Display* display = XOpenDisplay(name_.c_str());
    if (display != nullptr) {
      XCloseDisplay(display);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PrivateXServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  Reserve();
}

// The name X servers on Linux listen on besides their socket file, and
// the first they try: bound by someone else, the number is taken.
void PrivateXServer::Reserve() {
  if (name_.empty() || reservation_ >= 0) return;
  const std::string path = "/tmp/.X11-unix/X" + name_.substr(1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path + 1, path.data(), path.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  reservation_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (reservation_ >= 0 && bind(reservation_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(reservation_);
    reservation_ = -1;
  }
}

void PrivateXServer::Release() {
  if (reservation_ < 0) return;
  close(reservation_);
  reservation_ = -1;
}

// ---- ScopedDisplay ----

ScopedDisplay::ScopedDisplay(const std::string& name) {
  const char* current = getenv("DISPLAY");
  hadPrevious_ = current != nullptr;
  if (hadPrevious_) previous_ = current;
  setenv("DISPLAY", name.c_str(), 1);
}

ScopedDisplay::~ScopedDisplay() {
  if (hadPrevious_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// ---- commands ----

int RunOnDisplay(const std::string& displayName, const std::string& command) {
  const std::string line = "DISPLAY=" + displayName + " " + command;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
