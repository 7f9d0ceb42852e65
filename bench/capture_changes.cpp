// CPU time of the X11 shared-memory capture thread per frame, grabbing the
// whole screen every frame against grabbing only what changed, on a still
// screen, with a small block moving, and with the whole screen repainted
// every frame. Runs on $DISPLAY (the test desktop); the two ways alternate,
// so that load from elsewhere falls on both alike. Most of a whole grab's
// cost is the X server's (it copies the screen into the shared segment while
// the capture thread waits): given the server's process id, its CPU time per
// frame is printed too (the painting's share included, the same for both).
//
//   capture_changes [--frames N] [--rounds R] [--server-pid PID]

#include <X11/Xlib.h>
#include <glog/logging.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/x11/xshmcapturer.h"

namespace {

enum class Scene { Still, SmallChange, FullChange };

const char* SceneName(Scene scene) {
  switch (scene) {
    case Scene::Still:
      return "still screen";
    case Scene::SmallChange:
      return "64x64 block moving";
    case Scene::FullChange:
      return "whole screen repainted";
  }
  return "";
}

int64_t ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// User plus system CPU of a process, in seconds (0 without one).
double ProcessCpuSeconds(int pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t afterName = line.rfind(')');
  if (afterName == std::string::npos) return 0;
  // Fields after the name: state is the 3rd field, utime the 14th, stime the 15th.
  std::vector<std::string> fields;
  size_t start = afterName + 2;
  while (start < line.size()) {
    const size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

// Paints the scene on its own connection, about 100 times a second, until
// stopped: a full-screen window of its own, then changes into it.
class Painter {
 public:
  explicit Painter(Scene scene) : scene_(scene) { thread_ = std::thread(&Painter::Run, this); }
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x404040;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSync(display, False);
    for (int step = 0; !stop_; ++step) {
      if (scene_ == Scene::SmallChange) {
        const int x = 100 + (step * 7) % 1600;
        XSetForeground(display, gc, 0x404040);
        XFillRectangle(display, window, gc, 100 + ((step - 1) * 7) % 1600, 500, 64, 64);
        XSetForeground(display, gc, 0xff0000);
        XFillRectangle(display, window, gc, x, 500, 64, 64);
      } else if (scene_ == Scene::FullChange) {
        XSetForeground(display, gc, step % 2 ? 0x2040ff : 0x20ff40);
        XFillRectangle(display, window, gc, 0, 0, 1920, 1080);
      }
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  Scene scene_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  double median = 0;  // capture thread, microseconds per frame
  double mean = 0;
  double server = 0;  // X server, microseconds per frame
};

// Capture-thread CPU per frame over `frames` frames, the frame callback's
// own time left out; the server's over the same time.
bool Measure(bool trackChanges, int frames, int serverPid, Figures* figures) {
  CaptureParams params;
  params.mode = FullScreen;
  params.frameRate = 30;
  params.recordMouse = true;
  params.trackChanges = trackChanges;
  XShmCapturer capturer;
  if (!capturer.Init(params)) return false;
  std::mutex lock;
  std::vector<int64_t> costs;
  int64_t leftCallback = -1;
  capturer.SetCallbacks(
      [&](AVFrame*, const FrameDamage*) {
        const int64_t entered = ThreadCpuNanoseconds();
        std::lock_guard<std::mutex> guard(lock);
        if (leftCallback >= 0) costs.push_back(entered - leftCallback);
        leftCallback = ThreadCpuNanoseconds();
      },
      nullptr);
  const double serverBefore = ProcessCpuSeconds(serverPid);
  capturer.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (static_cast<int>(costs.size()) >= frames) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  capturer.Stop();
  const double serverSeconds = ProcessCpuSeconds(serverPid) - serverBefore;
  if (costs.empty()) return false;
  std::sort(costs.begin(), costs.end());
  figures->median = costs[costs.size() / 2] / 1000.0;
  double sum = 0;
  for (int64_t cost : costs) sum += cost;
  figures->mean = sum / costs.size() / 1000.0;
  figures->server = serverSeconds * 1e6 / (costs.size() + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  google::InitGoogleLogging(argv[0]);
  FLAGS_minloglevel = 2;
  int frames = 90;
  int rounds = 2;
  int serverPid = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--server-pid") == 0) serverPid = std::atoi(argv[i + 1]);
  }
  std::printf("CPU per frame, 1920x1080 at 30 fps, pointer drawn, in microseconds:\n");
  std::printf("%-24s %-14s %8s %8s %8s\n", "scene", "capture", "median", "mean", "server");
  for (Scene scene : {Scene::Still, Scene::SmallChange, Scene::FullChange}) {
    Painter painter(scene);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int round = 0; round < rounds; ++round) {
      for (bool track : {false, true}) {
        Figures figures;
        if (!Measure(track, frames, serverPid, &figures)) {
          std::printf("%-24s capture failed (no display?)\n", SceneName(scene));
          return 1;
        }
        std::printf("%-24s %-14s %8.0f %8.0f %8.0f\n", SceneName(scene), track ? "changes only" : "whole frames",
                    figures.median, figures.mean, figures.server);
      }
    }
  }
  return 0;
}
