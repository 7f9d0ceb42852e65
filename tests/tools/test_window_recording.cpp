// quillon-record recording one window on the test desktop: a window of two
// halves (green, blue), partly covered by a magenta one, recorded by its
// title or its id. The decoded pictures show the window whole and never
// the cover, also after the window moved (partly off the screen); closing
// it ends the recording with exit status 3 and a file that decodes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "capture/x11/x11testsupport.h"
#include "support/filewait.h"
#include "support/mediaprobe.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kMagenta = 0xff00ff;

bool IsGreen(const uint8_t* p) { return p[1] > 170 && p[0] < 90 && p[2] < 90; }
bool IsBlue(const uint8_t* p) { return p[2] > 170 && p[0] < 90 && p[1] < 90; }
bool IsMagenta(const uint8_t* p) { return p[0] > 150 && p[2] > 150 && p[1] < 110; }

// "" when the picture is the window's: green left half, blue right half
// (6 pixels around the seam and the edges left out for the encoder's
// blur), and nowhere the cover's magenta.
std::string PatternFault(const DecodedPicture& picture) {
  if (picture.width != kWidth || picture.height != kHeight) {
    return "picture of " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
  }
  int wrong = 0;
  int magenta = 0;
  int checked = 0;
  for (int y = 6; y < kHeight - 6; y += 2) {
    for (int x = 6; x < kWidth - 6; x += 2) {
      const uint8_t* pixel = picture.At(x, y);
      if (IsMagenta(pixel)) ++magenta;
      if (x > kWidth / 2 - 6 && x < kWidth / 2 + 6) continue;
      ++checked;
      if (!(x < kWidth / 2 ? IsGreen(pixel) : IsBlue(pixel))) ++wrong;
    }
  }
  if (magenta > 0 || wrong * 200 > checked) {
    return "at " + std::to_string(picture.seconds) + " s: " + std::to_string(wrong) + " of " +
           std::to_string(checked) + " pixels not the window's, " + std::to_string(magenta) + " magenta";
  }
  return "";
}

class WindowRecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scene_.IsOpen()) << "no X display";
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    title_ = "quillon window test " + std::to_string(getpid());
    // Out of the way of the window wherever it goes.
    scene_.WarpPointer(10, 600);
    window_ = scene_.AddTitledBlock(300, 200, kWidth, kHeight, kGreen, title_);
    scene_.AddChildBlock(window_, kWidth / 2, 0, kWidth / 2, kHeight, kBlue);
    cover_ = scene_.AddBlock(380, 260, 160, 120, kMagenta);
    scene_.Sync();
  }

  void Start(const QStringList& target, double seconds) {
    path_ = dir_.filePath("window.mp4");
    recorder_.setProcessEnvironment(environment_);
    recorder_.start(QUILLON_RECORD_PATH, QStringList{"--output", path_, "--duration", QString::number(seconds),
                                                     "--audio", "none", "--fps", "25"} +
                                             target);
    ASSERT_TRUE(recorder_.waitForStarted(5000));
    // The file is made right before the recording starts.
    ASSERT_TRUE(WaitForFile(path_, -1, 10000)) << "no file within 10 s";
  }

  int Finish(int timeoutMs) {
    if (!recorder_.waitForFinished(timeoutMs)) {
      recorder_.kill();
      recorder_.waitForFinished();
      ADD_FAILURE() << "quillon-record did not finish within " << timeoutMs << " ms";
      return -1;
    }
    err_ = recorder_.readAllStandardError().toStdString();
    return recorder_.exitStatus() == QProcess::NormalExit ? recorder_.exitCode() : -1;
  }

  // Every picture is the window's; returns how many there are.
  size_t ExpectWindowInEveryPicture() {
    const std::vector<DecodedPicture> pictures = DecodeVideo(path_.toStdString());
    for (const DecodedPicture& picture : pictures) {
      const std::string fault = PatternFault(picture);
      EXPECT_EQ(fault, "");
      if (!fault.empty()) break;
    }
    return pictures.size();
  }

  QTemporaryDir dir_;
  QProcessEnvironment environment_;
  TestScene scene_;
  std::string title_;
  Window window_ = None;
  Window cover_ = None;
  QProcess recorder_;
  QString path_;
  std::string err_;
};

TEST_F(WindowRecordingTest, CoveredWindowByTitleIsRecordedWhole) {
  Start({"--window-title", QString::fromStdString(title_)}, 2);
  ASSERT_EQ(Finish(30000), 0) << err_;
  const MediaSummary media = ProbeMedia(path_.toStdString());
  ASSERT_TRUE(media.opened);
  const size_t pictures = ExpectWindowInEveryPicture();
  printf("%zu pictures of %dx%d\n", pictures, kWidth, kHeight);
  EXPECT_GE(pictures, 45u);
}

TEST_F(WindowRecordingTest, MovedWindowByIdStaysInTheFrames) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(window_));
  Start({"--window", id}, 3);
  usleep(1000 * 1000);
  // Away from the cover, a part past the screen's right and bottom edges.
  XMoveWindow(scene_.GetDisplay(), window_, 1700, 900);
  scene_.Sync();
  ASSERT_EQ(Finish(30000), 0) << err_;
  EXPECT_GE(ExpectWindowInEveryPicture(), 70u);
}

TEST_F(WindowRecordingTest, ClosedWindowEndsTheRecordingWithTheFileKept) {
  // The id in decimal, as xdotool prints it.
  Start({"--window", QString::number(static_cast<qulonglong>(window_))}, 20);
  usleep(1500 * 1000);
  QElapsedTimer clock;
  clock.start();
  scene_.RemoveBlock(window_);
  EXPECT_EQ(Finish(10000), 3) << err_;
  printf("ended %lld ms after the window was closed\n", static_cast<long long>(clock.elapsed()));
  EXPECT_NE(err_.find("the recorded window was closed"), std::string::npos) << err_;
  EXPECT_EQ(FfmpegDecodeErrors(path_.toStdString()), "");
  const size_t pictures = ExpectWindowInEveryPicture();
  EXPECT_GE(pictures, 25u);
  EXPECT_LE(pictures, 25u * 5);
}

TEST_F(WindowRecordingTest, AWindowThatIsGoneDoesNotStart) {
  scene_.RemoveBlock(window_);
  QProcess recorder;
  recorder.setProcessEnvironment(environment_);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(window_));
  const QString path = dir_.filePath("gone.mp4");
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--duration", "1", "--audio", "none", "--window", id});
  ASSERT_TRUE(recorder.waitForFinished(20000));
  const std::string err = recorder.readAllStandardError().toStdString();
  EXPECT_EQ(recorder.exitCode(), 1) << err;
  EXPECT_NE(err.find("the window cannot be recorded"), std::string::npos) << err;
  EXPECT_FALSE(QFileInfo::exists(path)) << "a file was left";
}

// A client that draws its own content: an xterm full of text, covered by
// the magenta block, recorded by title. The text under the cover is in the
// pictures (the terminal drew it into its own pixmap), the cover is not.
TEST_F(WindowRecordingTest, CoveredTerminalShowsItsTextUnderTheCover) {
  if (system("command -v xterm >/dev/null") != 0) GTEST_SKIP() << "xterm is not installed";
  const QString title = QString::fromStdString(title_) + " xterm";
  QProcess terminal;
  terminal.setProcessChannelMode(QProcess::MergedChannels);
  terminal.start("xterm", {"-geometry", "60x20+360+240", "-bg", "#0000c0", "-fg", "white", "-T", title, "-e", "sh",
                           "-c", "for i in $(seq 1 30); do echo \"line $i XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\"; done; sleep 60"});
  ASSERT_TRUE(terminal.waitForStarted(5000));
  struct Closer {
    QProcess* process;
    ~Closer() {
      process->kill();
      process->waitForFinished(5000);
    }
  } closer{&terminal};
  // Shown, and written (its last line is there): then the cover goes over it.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 10000 &&
         system(("xdotool search --name '" + title.toStdString() + "' >/dev/null 2>&1").c_str()) != 0) {
    usleep(50 * 1000);
  }
  ASSERT_LT(clock.elapsed(), 10000) << "no xterm window within 10 s";
  usleep(500 * 1000);
  scene_.AddBlock(420, 300, 240, 140, kMagenta);
  scene_.Sync();
  Start({"--window-title", title}, 1);
  ASSERT_EQ(Finish(30000), 0) << err_;
  const std::vector<DecodedPicture> pictures = DecodeVideo(path_.toStdString());
  ASSERT_GE(pictures.size(), 20u);
  for (const DecodedPicture* picture : {&pictures.front(), &pictures.back()}) {
    SCOPED_TRACE(picture->seconds);
    int magenta = 0;
    int text = 0;  // white pixels under the cover (the window's 60..300 x 60..200, from about 361,241)
    for (int y = 0; y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        const uint8_t* pixel = picture->At(x, y);
        if (IsMagenta(pixel)) ++magenta;
        if (x >= 70 && x < 290 && y >= 70 && y < 190 && pixel[0] > 160 && pixel[1] > 160 && pixel[2] > 160) ++text;
      }
    }
    printf("%dx%d at %.2f s: %d text pixels under the cover, %d magenta\n", picture->width, picture->height,
           picture->seconds, text, magenta);
    EXPECT_EQ(magenta, 0);
    EXPECT_GT(text, 500) << "the text under the cover is missing";
  }
}

TEST(WindowRecordingHelpTest, HelpNamesTheWindowOptions) {
  QProcess help;
  help.start(QUILLON_RECORD_PATH, {"--help"});
  ASSERT_TRUE(help.waitForFinished(10000));
  const std::string out = help.readAllStandardOutput().toStdString();
  EXPECT_EQ(help.exitCode(), 0);
  for (const char* text : {"--window-title TEXT", "--window ID", "0x hex", "letterboxed"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
}

}  // namespace
