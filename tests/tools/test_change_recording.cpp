// Grabbing only what changed must not change the recording. A scene of
// small moving parts, a scrolling window and full-screen fills is recorded
// at the same time by a recorder that grabs only the changes (the default)
// and by one that grabs every frame whole; both files must show every step
// of the scene, alike within the encoder's loss, each step at the same time
// in both (within one frame interval), and both must last as long as the
// recording.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "support/mediaprobe.h"

// Last: Xlib defines macros (None, Bool) that clash with the headers above.
#include "stepscene.h"

namespace {

constexpr int kFps = 30;
constexpr double kInterval = 1.0 / kFps;
constexpr double kRepeatSeconds = 0.5;  // an unchanged picture is encoded again this often
// The recorded region of the screen, and the scene's window over it.
constexpr int kLeft = 200;
constexpr int kTop = 160;
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kDurationSeconds = 9;

constexpr int kSteps = 40;
constexpr int kStillStep = 20;         // nothing at all changes after this step for a while
constexpr int kStillMs = 1300;
constexpr double kBlockTolerance = 10;  // mean absolute luma difference of a 16 x 16 block

// The step number a picture shows; -1 when its strip cannot be read.
int ReadNumber(const LumaPicture& picture) {
  int number = 0;
  for (int cell = 0; cell < kStepBits + 2; ++cell) {
    int sum = 0;
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) sum += picture.At(kStepStripX + cell * kStepCell + x, kStepStripY + y);
    const int mean = sum / 64;
    if (mean > 85 && mean < 170) return -1;
    const bool white = mean >= 170;
    if ((cell == 0 && !white) || (cell == kStepBits + 1 && white)) return -1;
    if (cell >= 1 && cell <= kStepBits) number = number * 2 + (white ? 1 : 0);
  }
  return number;
}

struct Luma {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

Luma Copy(const LumaPicture& picture) {
  Luma copy{picture.width, picture.height, {}};
  copy.pixels.resize(size_t(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(picture.luma + size_t(y) * picture.stride, picture.width,
                copy.pixels.begin() + size_t(y) * picture.width);
  }
  return copy;
}

struct Difference {
  double worstBlock = 0;  // mean absolute luma difference of the worst 16 x 16 block
  int blockX = 0;
  int blockY = 0;
  double psnr = 99;  // of the whole luma plane, dB
};

Difference Compare(const Luma& a, const LumaPicture& b) {
  Difference result;
  double squares = 0;
  for (int by = 0; by < a.height; by += 16) {
    for (int bx = 0; bx < a.width; bx += 16) {
      int sum = 0;
      int count = 0;
      for (int y = by; y < std::min(by + 16, a.height); ++y) {
        for (int x = bx; x < std::min(bx + 16, a.width); ++x) {
          const int d = int(a.pixels[size_t(y) * a.width + x]) - int(b.At(x, y));
          sum += std::abs(d);
          squares += double(d) * d;
          ++count;
        }
      }
      const double mean = double(sum) / count;
      if (mean > result.worstBlock) result = Difference{mean, bx, by, 0};
    }
  }
  const double mse = squares / (double(a.width) * a.height);
  result.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
  return result;
}

struct Picture {
  double seconds = 0;
  int step = -1;
  Difference difference;  // from the whole-frames file's first picture of the step
};

// One recording: its pictures in order and, for the whole-frames file, the
// first picture of every step.
struct Decoded {
  std::vector<Picture> pictures;
  std::map<int, double> firstSeen;  // step -> time of its first picture
  std::map<int, Luma> firsts;
  bool opened = false;
};

// Decodes `path`; with a reference, every picture is compared with the
// reference's first picture of the same step.
Decoded Decode(const std::string& path, const Decoded* reference) {
  Decoded decoded;
  decoded.opened = ForEachVideoLuma(path, [&](const LumaPicture& picture) {
    Picture seen{picture.seconds, ReadNumber(picture), {}};
    if (seen.step >= 0 && decoded.firstSeen.count(seen.step) == 0) {
      decoded.firstSeen[seen.step] = seen.seconds;
      if (reference == nullptr) decoded.firsts[seen.step] = Copy(picture);
    }
    const Decoded& against = reference != nullptr ? *reference : decoded;
    const auto first = against.firsts.find(seen.step);
    if (first != against.firsts.end()) seen.difference = Compare(first->second, picture);
    decoded.pictures.push_back(seen);
  });
  return decoded;
}

// The capture slots that passed without a grab, from a --stats line.
int SkippedSlots(const std::string& stats) {
  const std::string key = "\"frames_skipped\":";
  const size_t at = stats.find(key);
  return at == std::string::npos ? 0 : std::atoi(stats.c_str() + at + key.size());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A quillon-record process recording the region for kDurationSeconds.
class Recorder {
 public:
  Recorder(const QString& path, const QStringList& extra) : path_(path) {
    process_.start(QUILLON_RECORD_PATH,
                   QStringList{"--output", path, "--duration", QString::number(kDurationSeconds), "--audio", "none",
                               "--fps", QString::number(kFps), "--region",
                               QString("%1,%2,%3,%4").arg(kLeft).arg(kTop).arg(kWidth).arg(kHeight),
                               "--resolution", "native", "--stats"} +
                       extra);
  }
  ~Recorder() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool Started() { return process_.waitForStarted(10000); }
  // Looks once whether the recorder created its file yet (the recording
  // starts right after) and whether it ended; notes when, on `clock`.
  void Look(const QElapsedTimer& clock) {
    if (appeared_ < 0 && QFileInfo::exists(path_)) appeared_ = clock.elapsed() / 1000.0;
    // Without an event loop the process's end is seen in a wait.
    if (ended_ < 0 && (process_.state() == QProcess::NotRunning || process_.waitForFinished(0))) {
      ended_ = clock.elapsed() / 1000.0;
    }
  }
  bool Appeared() const { return appeared_ >= 0; }
  bool Ended() const { return ended_ >= 0; }
  double AppearedAt() const { return appeared_; }
  // Its exit code once ended; -1 for a crash.
  int ExitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
  std::string Output() { return process_.readAllStandardOutput().toStdString(); }
  std::string Errors() { return process_.readAllStandardError().toStdString(); }
  // From the file's appearance to the process's end (each seen within 2 ms).
  double WallSeconds() const { return ended_ - appeared_; }

 private:
  QString path_;
  QProcess process_;
  double appeared_ = -1;
  double ended_ = -1;
};

// Looks at both recorders every 2 ms until `done` holds for both; false
// after timeoutMs.
template <typename Done>
bool WatchBoth(Recorder& a, Recorder& b, const QElapsedTimer& clock, int timeoutMs, Done done) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    a.Look(clock);
    b.Look(clock);
    if (done(a) && done(b)) return true;
    if (waited.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// When a step was drawn: it reached the screen some time between `from`
// and `to` (seconds on the test's clock).
struct Drawn {
  double from = 0;
  double to = 0;
};

// The scene, played: step 0 before the recorders start, then the steps at
// 70..130 ms apart, counted from the end of the drawing before (not on any
// frame tick, and more than two intervals apart, so that every step is
// grabbed before the next is drawn), with a still stretch after kStillStep;
// when each was drawn, indexed by step - 1.
std::vector<Drawn> PlaySteps(StepScene& scene, const QElapsedTimer& clock) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now();
  std::vector<Drawn> drawn;
  // A drawing held up by a busy server must not bring the next steps
  // closer together.
  for (int step = 1; step <= kSteps; ++step) {
    std::this_thread::sleep_until(next);
    Drawn when;
    when.from = clock.nsecsElapsed() / 1e9;
    scene.Draw(step);
    when.to = clock.nsecsElapsed() / 1e9;
    drawn.push_back(when);
    next = Clock::now() + std::chrono::milliseconds(step == kStillStep ? kStillMs : 70 + (step * 37) % 61);
  }
  return drawn;
}

// A drawing that took this long waited for a stalled X server, and grabs
// asked for before it may have been answered after it: the picture that
// first shows the step then bears a time before the drawing, in either
// file, by up to the stall. Such steps are left out of the timing checks.
bool Stalled(const Drawn& drawn) { return drawn.to - drawn.from > kInterval / 2; }

// The steps that show a frame late in one file. A step first shows in the
// first frame grabbed after it was drawn, and a picture's time is the slot
// its grab was scheduled for, so that in one file the delay from drawing to
// picture is the file's own start plus between 0 and one interval, give or
// take how late a grab comes after its slot and how long the drawing took.
// Measured from the drawing's end, no step's delay may then exceed the
// earliest delays, measured from the drawing's start, by more than one
// interval; a quarter of an interval more is allowed for the grabs'
// lateness. The two earliest are not taken as the measure: on a busy
// machine a grab asked for before a step was drawn may be answered after it.
// *spread: the most any step's delay exceeds that measure.
std::vector<int> LateSteps(const Decoded& decoded, const std::vector<Drawn>& drawn, double* spread) {
  std::vector<double> earliest;
  std::map<int, double> fromEnd;
  for (int step = 1; step <= kSteps; ++step) {
    const auto seen = decoded.firstSeen.find(step);
    if (seen == decoded.firstSeen.end() || Stalled(drawn[step - 1])) continue;
    earliest.push_back(seen->second - drawn[step - 1].from);
    fromEnd[step] = seen->second - drawn[step - 1].to;
  }
  std::vector<int> late;
  *spread = 0;
  if (earliest.size() < 3) return late;
  std::sort(earliest.begin(), earliest.end());
  for (const auto& [step, delay] : fromEnd) {
    *spread = std::max(*spread, delay - earliest[2]);
    if (delay - earliest[2] > 1.25 * kInterval) late.push_back(step);
  }
  return late;
}

class ChangeRecordingTest : public testing::Test {
 protected:
  // Both recorders record the scene at once, to their ends.
  void Record();
  void CheckLengths();
  void CheckPictures();
  void CheckTimesAgainstEachOther();
  void CheckDelaysInEachFile();
  void CheckStillStretch();
  void PrintSteps();

  QTemporaryDir dir_;
  QString trackedPath_ = dir_.filePath("tracked.mp4");
  QString wholePath_ = dir_.filePath("whole.mp4");
  std::unique_ptr<Recorder> tracked_;
  std::unique_ptr<Recorder> whole_;
  std::string trackedStats_;
  std::vector<Drawn> drawn_;
  Decoded changes_;    // the tracked file
  Decoded reference_;  // the whole-frames file
};

void ChangeRecordingTest::Record() {
  StepScene scene(kLeft, kTop, kWidth, kHeight);
  ASSERT_TRUE(scene.IsOpen());
  ASSERT_TRUE(scene.ScreenHolds(kLeft + kWidth, kTop + kHeight)) << "the screen is smaller than the region";
  scene.Draw(0);
  QElapsedTimer clock;
  clock.start();
  // The tracked recorder leaves out unchanged frames (the still stretch's
  // check); the whole-frames one records at the default constant rate.
  tracked_ = std::make_unique<Recorder>(trackedPath_, QStringList{"--variable-frame-rate"});
  whole_ = std::make_unique<Recorder>(wholePath_, QStringList{"--whole-frames"});
  ASSERT_TRUE(tracked_->Started() && whole_->Started()) << "quillon-record did not start";
  ASSERT_TRUE(WatchBoth(*tracked_, *whole_, clock, 20000, [](const Recorder& r) { return r.Appeared() || r.Ended(); }));
  ASSERT_TRUE(tracked_->Appeared()) << "the tracking recorder made no file: " << tracked_->Errors();
  ASSERT_TRUE(whole_->Appeared()) << "the whole-frames recorder made no file: " << whole_->Errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames of step 0
  drawn_ = PlaySteps(scene, clock);
  ASSERT_TRUE(WatchBoth(*tracked_, *whole_, clock, kDurationSeconds * 1000 + 30000,
                        [](const Recorder& r) { return r.Ended(); }))
      << "the recorders did not end";
  ASSERT_EQ(tracked_->ExitCode(), 0) << tracked_->Errors();
  ASSERT_EQ(whole_->ExitCode(), 0) << whole_->Errors();
  trackedStats_ = tracked_->Output();
  std::printf("tracked stats: %swhole stats: %s", trackedStats_.c_str(), whole_->Output().c_str());
  std::printf("the tracked file appeared %.3f s after the whole-frames one\n",
              tracked_->AppearedAt() - whole_->AppearedAt());
  ASSERT_LT(drawn_.back().to - whole_->AppearedAt(), kDurationSeconds - 2.0) << "the steps took too long to draw";
}

// Both last as long as the recording.
void ChangeRecordingTest::CheckLengths() {
  double ends[2] = {0, 0};
  int n = 0;
  for (const auto& [name, path, recorder] : {std::make_tuple("tracked", &trackedPath_, tracked_.get()),
                                             std::make_tuple("whole", &wholePath_, whole_.get())}) {
    const MediaSummary media = ProbeMedia(path->toStdString());
    ASSERT_EQ(media.streams.size(), 1u) << name;
    const StreamSummary& video = media.streams[0];
    EXPECT_EQ(video.width, kWidth) << name;
    EXPECT_EQ(video.height, kHeight) << name;
    std::printf("%s: %zu pictures, %.3f..%.3f s; %.3f s from its file's appearance to its exit\n", name,
                video.pts.size(), video.Start(), video.End(), recorder->WallSeconds());
    EXPECT_NEAR(video.End() - video.Start(), kDurationSeconds, 0.2) << name;
    ends[n++] = video.End();
  }
  EXPECT_NEAR(ends[0], ends[1], 0.2);
}

// Every picture says which step it shows, no file goes back a step, every
// step is in both files, and the tracked file's pictures are alike with the
// whole-frames file's of the same step.
void ChangeRecordingTest::CheckPictures() {
  for (const auto& [name, decoded] : {std::make_pair("tracked", &changes_), std::make_pair("whole", &reference_)}) {
    int previous = 0;
    for (const Picture& picture : decoded->pictures) {
      EXPECT_GE(picture.step, previous) << name << ": the picture at " << picture.seconds << " s shows step "
                                        << picture.step << " after step " << previous;
      previous = std::max(previous, picture.step);
    }
  }
  for (int step = 0; step <= kSteps; ++step) {
    EXPECT_EQ(reference_.firstSeen.count(step), 1u) << "step " << step << " is missing from the whole-frames file";
    EXPECT_EQ(changes_.firstSeen.count(step), 1u) << "step " << step << " is missing from the tracked file";
  }
  double worstNoise = 0;
  for (const Picture& picture : reference_.pictures) worstNoise = std::max(worstNoise, picture.difference.worstBlock);
  Difference worst;
  double worstFirst = 0;
  double lowestPsnr = 99;
  for (const Picture& picture : changes_.pictures) {
    if (picture.step < 0 || reference_.firsts.count(picture.step) == 0) continue;
    const Difference& d = picture.difference;
    EXPECT_LT(d.worstBlock, kBlockTolerance)
        << "step " << picture.step << " at " << picture.seconds << " s differs by " << d.worstBlock
        << " in the block at " << d.blockX << "," << d.blockY << " (PSNR " << d.psnr << " dB)";
    if (d.worstBlock > worst.worstBlock) worst = d;
    if (picture.seconds == changes_.firstSeen.at(picture.step)) worstFirst = std::max(worstFirst, d.worstBlock);
    lowestPsnr = std::min(lowestPsnr, d.psnr);
  }
  std::printf("tracked against whole: worst block %.2f (at %d,%d), worst in a step's first picture %.2f, "
              "lowest PSNR %.1f dB; whole against itself: worst block %.2f\n",
              worst.worstBlock, worst.blockX, worst.blockY, worstFirst, lowestPsnr, worstNoise);
}

// Each step appears at the same time in both. The recorders capture on
// grids of the same interval T but their own phase, and file times are
// whole slots of their grids, so that the difference between the two files
// is, for every step, one of the two multiples of T that lie either side of
// the offset of their phases (the first grab after the step in each):
// taking off the median leaves 0 or +-T, exactly (up to the rounding of the
// stream's ticks). A step a grab missed, or a slot grabbed late, leaves 2T
// or more.
void ChangeRecordingTest::CheckTimesAgainstEachOther() {
  std::map<int, double> offsets;  // step -> tracked time - whole time
  std::vector<double> values;
  int stalled = 0;
  for (int step = 1; step <= kSteps; ++step) {
    if (Stalled(drawn_[step - 1])) ++stalled;
    if (changes_.firstSeen.count(step) == 0 || reference_.firstSeen.count(step) == 0 || Stalled(drawn_[step - 1])) {
      continue;
    }
    offsets[step] = changes_.firstSeen.at(step) - reference_.firstSeen.at(step);
    values.push_back(offsets[step]);
  }
  ASSERT_FALSE(values.empty());
  const double median = Median(values);
  std::string frames;
  for (const auto& [step, offset] : offsets) {
    const double off = offset - median;
    frames += std::to_string(std::lround(off / kInterval)) + " ";
    EXPECT_LE(std::fabs(off), kInterval + 0.001) << "step " << step << " off by " << off * 1000 << " ms";
  }
  std::printf("tracked - whole, median %.1f ms; per step, in frames from the median: %s\n", median * 1000,
              frames.c_str());
  std::printf("%d steps drawn while the X server stalled (over %.1f ms) are left out of the timing checks\n",
              stalled, kInterval / 2 * 1000);
}

// In each file on its own, every step shows in the first frame after it was
// drawn (the longest drawing is printed); at most two may come a frame late
// on a busy machine.
void ChangeRecordingTest::CheckDelaysInEachFile() {
  double longestDrawing = 0;
  for (const Drawn& d : drawn_) longestDrawing = std::max(longestDrawing, d.to - d.from);
  for (const auto& [name, decoded, recorder] : {std::make_tuple("tracked", &changes_, tracked_.get()),
                                                 std::make_tuple("whole", &reference_, whole_.get())}) {
    double spread = 0;
    const std::vector<int> late = LateSteps(*decoded, drawn_, &spread);
    // For information: the delays counted from the file's appearance, which
    // comes a little before the recording's start.
    double shortest = 1e9;
    double longest = -1e9;
    for (const auto& [step, seconds] : decoded->firstSeen) {
      if (step < 1 || step > kSteps) continue;
      shortest = std::min(shortest, seconds - (drawn_[step - 1].to - recorder->AppearedAt()));
      longest = std::max(longest, seconds - (drawn_[step - 1].from - recorder->AppearedAt()));
    }
    std::string steps;
    for (int step : late) steps += " " + std::to_string(step);
    std::printf("%s: delays from drawing to picture up to %.1f ms beyond the earliest, %zu steps a frame late%s "
                "(longest drawing %.1f ms); counted from the file's appearance, %.1f..%.1f ms\n",
                name, spread * 1000, late.size(), steps.c_str(), longestDrawing * 1000, shortest * 1000,
                longest * 1000);
    EXPECT_LE(late.size(), 2u) << name << ": steps shown a frame late:" << steps;
  }
}

// Over the still stretch the tracked file holds a picture every 0.5 s only;
// the whole-frames file one every frame.
void ChangeRecordingTest::CheckStillStretch() {
  ASSERT_TRUE(changes_.firstSeen.count(kStillStep) && changes_.firstSeen.count(kStillStep + 1));
  auto count = [](const Decoded& decoded, int step) {
    return std::count_if(decoded.pictures.begin(), decoded.pictures.end(),
                         [step](const Picture& p) { return p.step == step; });
  };
  const double stillSeconds = changes_.firstSeen.at(kStillStep + 1) - changes_.firstSeen.at(kStillStep);
  const long trackedStill = count(changes_, kStillStep);
  const long wholeStill = count(reference_, kStillStep);
  std::printf("still stretch of %.3f s: %ld pictures tracked, %ld whole\n", stillSeconds, trackedStill, wholeStill);
  EXPECT_LE(trackedStill, std::ceil(stillSeconds / kRepeatSeconds - 1e-6));
  EXPECT_LT(trackedStill * 4, wholeStill);
  double longestGap = 0;
  for (size_t i = 1; i < changes_.pictures.size(); ++i)
    longestGap = std::max(longestGap, changes_.pictures[i].seconds - changes_.pictures[i - 1].seconds);
  // The repeated picture comes with the first frame grabbed after 0.5 s: a
  // slot the capture skipped (it says how many) puts it later.
  const int skipped = SkippedSlots(trackedStats_);
  std::printf("longest time between two pictures of the tracked file: %.3f s (%d slots skipped)\n", longestGap,
              skipped);
  EXPECT_LE(longestGap, kRepeatSeconds + skipped * kInterval + 0.001);
}

void ChangeRecordingTest::PrintSteps() {
  auto seen = [](const Decoded& decoded, int step) {
    return decoded.firstSeen.count(step) ? decoded.firstSeen.at(step) : -1.0;
  };
  for (int step = 1; step <= kSteps && step <= int(drawn_.size()); ++step)
    std::printf("step %d: drawn at %.3f..%.3f s, first seen at %.3f s tracked, %.3f s whole\n", step,
                drawn_[step - 1].from, drawn_[step - 1].to, seen(changes_, step), seen(reference_, step));
}

TEST_F(ChangeRecordingTest, TrackedRecordingEqualsWholeFrames) {
  ASSERT_NO_FATAL_FAILURE(Record());
  CheckLengths();
  reference_ = Decode(wholePath_.toStdString(), nullptr);
  changes_ = Decode(trackedPath_.toStdString(), &reference_);
  ASSERT_TRUE(reference_.opened && changes_.opened);
  CheckPictures();
  CheckTimesAgainstEachOther();
  CheckDelaysInEachFile();
  CheckStillStretch();
  if (HasFailure()) PrintSteps();
}

}  // namespace
