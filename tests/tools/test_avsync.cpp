// Sound and picture stay together: a flash on the screen and a beep that
// reaches the speaker at the same instant, once a second for 30 s, must
// come out of the file within one frame interval of each other, with no
// drift from the first second to the last.

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "support/filewait.h"
#include "support/mediaprobe.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include <X11/Xlib.h>

extern "C" {
#include <libavutil/time.h>
}

namespace {

constexpr int kRate = 48000;
constexpr int kFps = 30;

// A full-screen window that turns white for 200 ms at the times it is given.
class Flasher {
 public:
  Flasher() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    const int screen = DefaultScreen(display_);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                            DisplayHeight(display_, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    thread_ = std::thread(&Flasher::Run, this);
  }
  ~Flasher() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool IsOpen() const { return display_ != nullptr; }
  // For each flash shown: the time it was asked for, and how late it
  // reached the screen (the X server had it drawn).
  std::vector<std::pair<int64_t, int64_t>> Shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  void FlashAt(int64_t time) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(time);
    }
    wake_.notify_all();
  }

 private:
  void Paint(bool white) {
    const int screen = DefaultScreen(display_);
    XSetWindowBackground(display_, window_, white ? WhitePixel(display_, screen) : BlackPixel(display_, screen));
    XClearWindow(display_, window_);
    XSync(display_, False);
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (times_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const int64_t time = times_.front();
      times_.pop_front();
      lock.unlock();
      const int64_t wait = time - av_gettime_relative();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
      // On a busy machine this thread and the X server may both be late:
      // the flash is on the screen some time between the request and the
      // answer to the sync.
      const int64_t asked = av_gettime_relative();
      Paint(true);
      const int64_t drawn = av_gettime_relative();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Paint(false);
      lock.lock();
      shown_.push_back({time, (asked + drawn) / 2 - time});
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int64_t> times_;
  std::vector<std::pair<int64_t, int64_t>> shown_;
  bool stop_ = false;
};

// Plays silence with a 100 ms 1 kHz beep every second into the default sink
// and asks the flasher to flash when each beep reaches the sink.
class BeepPlayer {
 public:
  explicit BeepPlayer(Flasher* flasher) : flasher_(flasher) {}
  ~BeepPlayer() { Stop(); }

  bool Start() {
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = kRate * 2 / 25;  // 40 ms
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    simple_ = pa_simple_new(nullptr, "quillon-test", PA_STREAM_PLAYBACK, nullptr, "beeps", &sampleFormat, nullptr, &attr,
                            &error);
    if (simple_ == nullptr) return false;
    running_ = true;
    thread_ = std::thread(&BeepPlayer::Run, this);
    return true;
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (simple_ != nullptr) pa_simple_free(simple_);
    simple_ = nullptr;
  }

 private:
  void Run() {
    const int chunk = kRate / 100;
    std::vector<int16_t> samples(chunk);
    int64_t written = 0;
    while (running_) {
      int64_t beepStart = -1;
      for (int i = 0; i < chunk; ++i) {
        const int64_t n = written + i;
        const int64_t inSecond = n % kRate;
        const bool beeping = n >= kRate && inSecond < kRate / 10;
        if (beeping && inSecond == 0) beepStart = n;
        samples[i] = beeping ? int16_t(16000 * std::sin(2 * M_PI * 1000.0 * inSecond / kRate)) : 0;
        if (beeping && inSecond == 0) samples[i] = 16000;  // a sharp onset
      }
      int error = 0;
      if (pa_simple_write(simple_, samples.data(), samples.size() * 2, &error) < 0) return;
      written += chunk;
      if (beepStart >= 0) {
        // The next sample to be written plays after the stream's latency.
        const int64_t latency = int64_t(pa_simple_get_latency(simple_, &error));
        const int64_t now = av_gettime_relative();
        flasher_->FlashAt(now + latency - (written - beepStart) * 1000000 / kRate);
      }
    }
  }

  Flasher* flasher_;
  pa_simple* simple_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

std::vector<double> VideoOnsets(const std::string& path) {
  std::vector<double> onsets;
  double previous = 255;
  for (const auto& [seconds, luma] : VideoBrightness(path)) {
    if (previous < 60 && luma > 180) onsets.push_back(seconds);
    previous = luma;
  }
  return onsets;
}

std::vector<double> AudioOnsets(const std::string& path) {
  int rate = 0;
  double start = 0;
  const auto channels = DecodeAudio(path, &rate, &start);
  std::vector<double> onsets;
  if (channels.empty()) return onsets;
  int64_t quietSince = 0;
  const std::vector<float>& left = channels[0];
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::fabs(left[i]) > 0.1f) {
      if (int64_t(i) - quietSince > rate * 3 / 10) onsets.push_back(start + double(i) / rate);
      quietSince = int64_t(i);
    }
  }
  return onsets;
}

TEST(AvSyncTest, FlashesAndBeepsStayTogetherFor30Seconds) {
  Flasher flasher;
  ASSERT_TRUE(flasher.IsOpen());
  BeepPlayer player(&flasher);
  ASSERT_TRUE(player.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the sink settles

  QTemporaryDir dir;
  const QString path = dir.filePath("sync.mp4");
  QProcess recorder;
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--duration", "30", "--fps", QString::number(kFps),
                                       "--resolution", "720p", "--audio", "system"});
  // The file appears right before the recording starts: file time 0 is
  // about this clock time (to tell which flash a beep in the file was).
  ASSERT_TRUE(WaitForFile(path, -1, 20000));
  const int64_t fileStart = av_gettime_relative();
  ASSERT_TRUE(recorder.waitForFinished(90000));
  ASSERT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();
  player.Stop();

  const std::vector<double> video = VideoOnsets(path.toStdString());
  const std::vector<double> audio = AudioOnsets(path.toStdString());
  ASSERT_GE(audio.size(), 25u);
  ASSERT_GE(video.size(), 25u);
  // How late the flash that went with a beep at file time `a` was drawn.
  const auto shown = flasher.Shown();
  auto lateness = [&](double a) {
    const int64_t when = fileStart + int64_t(a * 1e6);
    std::pair<int64_t, int64_t> nearest = shown.front();
    for (const auto& flash : shown)
      if (std::llabs(flash.first - when) < std::llabs(nearest.first - when)) nearest = flash;
    return nearest.second / 1e6;
  };
  std::vector<double> offsets;  // audio - video, seconds, as if every flash had been drawn on time
  double latest = 0;
  for (double a : audio) {
    double nearest = video.front();
    for (double v : video)
      if (std::fabs(v - a) < std::fabs(nearest - a)) nearest = v;
    if (std::fabs(nearest - a) >= 0.5) continue;
    latest = std::max(latest, lateness(a));
    offsets.push_back(a - nearest + lateness(a));
  }
  printf("flashes drawn up to %.1f ms late\n", latest * 1000);
  ASSERT_GE(offsets.size(), 25u);
  // A flash shows in the first frame taken after it, so the picture trails
  // the sound by up to one interval, depending on where the flashes fall
  // between frames; 2 ms of slack covers the flasher's own wake-up.
  const double interval = 1.0 / kFps;
  const double slack = 0.002;
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_LE(std::fabs(offsets[i]), interval + slack) << "beep " << i << " off by " << offsets[i] * 1000 << " ms";
  }
  EXPECT_LE(std::fabs(offsets.back() - offsets.front()), interval)
      << "drift " << (offsets.back() - offsets.front()) * 1000 << " ms";
  std::string all;
  for (double o : offsets) all += std::to_string(int(std::lround(o * 1000))) + " ";
  printf("audio - video per beep (ms): %s\n", all.c_str());
}

}  // namespace
