// The headless recorder on the Wayland test desktop (scripts/wayland-
// desktop.sh), capturing through the desktop portal and PipeWire, judged
// by decoding its files: the output's known picture of colour blocks must
// be in them, in place, at the output's size and at the full frame rate.
// Skips with the reason when that desktop is not running.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "support/mediaprobe.h"
#include "support/waylanddesktop.h"

namespace {

constexpr int kBlockWidth = 480;
constexpr int kBlockHeight = 540;

uint32_t BlockAt(int x, int y) { return WaylandBlockAt(x, y); }

// How often the desktop's screen-share dialog was shown.
int ChooserAsked() { return WaylandDialogsAsked(); }

bool Near(const uint8_t* rgb, uint32_t expected, int tolerance = 40) {
  const int want[3] = {int(expected >> 16) & 0xff, int(expected >> 8) & 0xff, int(expected) & 0xff};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(rgb[c]) - want[c]) > tolerance) return false;
  }
  return true;
}

class PortalRecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    environment_ = WaylandDesktopEnvironment(&why);
    if (environment_.isEmpty()) GTEST_SKIP() << why;
    // A settings store of this test's own: the restore token lands there.
    environment_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
  }

  // Records with the arguments (and --audio none, --verbose); the pointer
  // wiggles for the first two seconds, so that the cast sends its first
  // picture, and then the screen stands still. Returns the exit status,
  // the log in *log.
  int Record(const QStringList& args, std::string* log) {
    PointerWiggler wiggler(environment_, 20);
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QUILLON_RECORD_PATH, QStringList{"--audio", "none", "--verbose"} + args);
    if (!process.waitForFinished(90000)) {
      process.kill();
      process.waitForFinished();
      *log = "quillon-record did not finish in 90 s";
      return -1;
    }
    *log = process.readAllStandardError().toStdString();
    stats_ = process.readAllStandardOutput().toStdString();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  void StoreToken(const QString& token) {
    QSettings store(dir_.filePath("config/Brindle/quillon.conf"), QSettings::IniFormat);
    store.setValue("record/screencasttoken", token);
  }

  QString StoredToken() const {
    QSettings store(dir_.filePath("config/Brindle/quillon.conf"), QSettings::IniFormat);
    return store.value("record/screencasttoken").toString();
  }

  QString Path(const char* name) const { return dir_.filePath(name); }

  // A number of what --stats printed; 0 when it is not there.
  uint64_t StatValue(const std::string& name) const {
    const size_t at = stats_.find("\"" + name + "\":");
    return at == std::string::npos ? 0 : std::stoull(stats_.substr(at + name.size() + 3));
  }

  QTemporaryDir dir_;
  QProcessEnvironment environment_;
  std::string stats_;  // what --stats printed
};

TEST_F(PortalRecordingTest, FullScreenShowsTheBlocksAtFullRate) {
  for (const char* backend : {"portal", "auto"}) {
    SCOPED_TRACE(std::string("--backend ") + backend);
    const QString output = Path("full.mp4");
    QFile::remove(output);
    std::string log;
    const double seconds = 4;
    ASSERT_EQ(Record({"--output", output, "--backend", backend, "--duration", QString::number(seconds), "--fps",
                      "30", "--resolution", "native", "--stats"},
                     &log),
              0)
        << log;
    EXPECT_NE(log.find("screen capture uses the desktop portal"), std::string::npos) << log;
    const MediaSummary media = ProbeMedia(output.toStdString());
    ASSERT_EQ(media.streams.size(), 1u);
    const StreamSummary& video = media.streams[0];
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    // The screen stands still: after the first picture the frames say that
    // nothing changed. The capture still takes every slot; each is either
    // in the file or left out as unchanged, and a picture is encoded at
    // least every half second.
    const double expected = seconds * 30;
    const uint64_t captured = StatValue("frames_captured");
    const uint64_t unchanged = StatValue("frames_unchanged");
    const size_t frames = video.pts.size();
    printf("[ figures ] --backend %s: %llu frames captured, %.1f expected (%.2f %%); %zu pictures in %.3f s of video\n",
           backend, static_cast<unsigned long long>(captured), expected, 100.0 * captured / expected, frames,
           video.End() - video.Start());
    printf("[ figures ] %s", stats_.c_str());
    EXPECT_GE(captured, static_cast<uint64_t>(std::ceil(expected * 0.99)));
    EXPECT_EQ(frames, StatValue("frames_encoded"));
    EXPECT_GE(frames + unchanged, static_cast<size_t>(std::ceil(expected * 0.99)));
    EXPECT_GE(frames, static_cast<size_t>(seconds * 2));
    EXPECT_LT(video.Start(), 0.1) << "the first picture is late";
    EXPECT_NEAR(video.End(), seconds, 0.1) << "the video lasts as long as the recording";

    const auto pictures = DecodeVideo(output.toStdString());
    ASSERT_GE(pictures.size(), 2u);
    for (const DecodedPicture& picture : {pictures.front(), pictures.back()}) {
      for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
          // The centre and the corners, 12 pixels in.
          const int left = column * kBlockWidth + 12, right = (column + 1) * kBlockWidth - 13;
          const int top = row * kBlockHeight + 12, bottom = (row + 1) * kBlockHeight - 13;
          const int spots[5][2] = {{(left + right) / 2, (top + bottom) / 2}, {left, top}, {right, top},
                                   {left, bottom}, {right, bottom}};
          for (const auto& spot : spots) {
            if (spot[0] > 1850 && spot[1] > 1020) continue;  // the pointer
            EXPECT_TRUE(Near(picture.At(spot[0], spot[1]), BlockAt(spot[0], spot[1])))
                << "at " << spot[0] << "," << spot[1] << " (" << picture.seconds << " s)";
          }
        }
      }
    }
  }
}

TEST_F(PortalRecordingTest, RegionIsExactlyThatPartOfTheOutput) {
  // Across the first column boundary (x 480) and the row boundary (y 540).
  const int x = 400, y = 500, width = 640, height = 200;
  std::string log;
  ASSERT_EQ(Record({"--output", Path("region.mp4"), "--backend", "portal", "--duration", "2", "--fps", "30",
                    "--region", QString("%1,%2,%3,%4").arg(x).arg(y).arg(width).arg(height)},
                   &log),
            0)
      << log;
  const MediaSummary media = ProbeMedia(Path("region.mp4").toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(media.streams[0].width, width);
  EXPECT_EQ(media.streams[0].height, height);
  const auto pictures = DecodeVideo(Path("region.mp4").toStdString(), 1, 60);
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& picture = pictures.back();
  // Every 8th pixel, except 3 pixels on each side of a block edge (the
  // encoder blurs edges a little).
  int checked = 0;
  for (int v = 0; v < height; v += 8) {
    for (int u = 0; u < width; u += 8) {
      const int sx = x + u, sy = y + v;
      if (std::abs(sx % kBlockWidth) < 3 || kBlockWidth - sx % kBlockWidth <= 3) continue;
      if (std::abs(sy % kBlockHeight) < 3 || kBlockHeight - sy % kBlockHeight <= 3) continue;
      ASSERT_TRUE(Near(picture.At(u, v), BlockAt(sx, sy))) << "at " << u << "," << v;
      ++checked;
    }
  }
  EXPECT_TRUE(Near(picture.At(1, 1), BlockAt(x, y)));
  EXPECT_TRUE(Near(picture.At(width - 2, height - 2), BlockAt(x + width - 1, y + height - 1)));
  printf("[ figures ] region %dx%d: %d points checked\n", width, height, checked);
}

// The cast's monitor has its size only once the cast is open: a region
// past it is refused then, with exit 2 and no file.
TEST_F(PortalRecordingTest, RegionPastTheOutputIsRefused) {
  for (const char* region : {"0,0,65536,65536", "1800,0,400,400"}) {
    SCOPED_TRACE(region);
    std::string log;
    EXPECT_EQ(Record({"--output", Path("past.mp4"), "--backend", "portal", "--duration", "1", "--region", region},
                     &log),
              2)
        << log;
    EXPECT_NE(log.find("does not lie on the monitors"), std::string::npos) << log;
    EXPECT_FALSE(QFileInfo::exists(Path("past.mp4")));
  }
}

TEST_F(PortalRecordingTest, SecondRecordingUsesTheStoredToken) {
  std::string log;
  const int askedBefore = ChooserAsked();
  ASSERT_EQ(Record({"--output", Path("first.mp4"), "--backend", "portal", "--duration", "1"}, &log), 0) << log;
  const int askedFirst = ChooserAsked();
  EXPECT_GT(askedFirst, askedBefore) << "a cast without a token asks the user";
  const QString first = StoredToken();
  ASSERT_FALSE(first.isEmpty()) << "the portal gave no restore token\n" << log;
  EXPECT_EQ(log.find("asks with the stored restore token"), std::string::npos) << "nothing was stored before";

  ASSERT_EQ(Record({"--output", Path("second.mp4"), "--backend", "portal", "--duration", "1"}, &log), 0) << log;
  EXPECT_NE(log.find("asks with the stored restore token"), std::string::npos) << log;
  EXPECT_EQ(ChooserAsked(), askedFirst) << "the second recording asked the user again";
  EXPECT_FALSE(StoredToken().isEmpty());
  const MediaSummary media = ProbeMedia(Path("second.mp4").toStdString());
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_GE(media.streams[0].pts.size(), 2u);
  const auto pictures = DecodeVideo(Path("second.mp4").toStdString(), 1, 1);
  ASSERT_FALSE(pictures.empty());
  EXPECT_TRUE(Near(pictures[0].At(240, 270), BlockAt(240, 270)));
  printf("[ figures ] chooser asked %d time(s) by the first recording, %d by the second\n", askedFirst - askedBefore,
         ChooserAsked() - askedFirst);
  printf("[ figures ] tokens: first %s, after the second recording %s\n", first.toStdString().c_str(),
         StoredToken().toStdString().c_str());
}

// The desktop's dialog answers "cancel": the start is cancelled, quietly,
// and nothing is written.
TEST_F(PortalRecordingTest, DeclinedDialogCancelsTheStart) {
  std::string log;
  int status = 0;
  const int askedBefore = ChooserAsked();
  {
    WaylandDialogDecliner decliner;
    ASSERT_TRUE(decliner.ok());
    status = Record({"--output", Path("declined.mp4"), "--backend", "portal", "--duration", "1"}, &log);
  }
  EXPECT_EQ(ChooserAsked(), askedBefore + 1) << "the dialog was shown once";
  EXPECT_EQ(status, 4) << log;
  EXPECT_NE(log.find("the user declined to share the screen"), std::string::npos) << log;
  EXPECT_FALSE(QFile::exists(Path("declined.mp4")));
  EXPECT_TRUE(StoredToken().isEmpty());
}

// The pointer rests at the bottom right (in the grey block); the recording
// shows it there, drawn by the desktop into the cast or from the stream's
// cursor data, and nowhere else.
TEST_F(PortalRecordingTest, PointerIsInThePictureWhereItIs) {
  std::string log;
  ASSERT_EQ(Record({"--output", Path("pointer.mp4"), "--backend", "portal", "--duration", "2", "--fps", "30",
                    "--resolution", "native"},
                   &log),
            0)
      << log;
  const auto pictures = DecodeVideo(Path("pointer.mp4").toStdString(), 1, 60);
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& picture = pictures.back();
  // The wiggler leaves the tip at (1900 or 1901, 1070); the arrow reaches
  // right and down from there. Its dark outline is where the block is grey.
  int dark = 0;
  for (int y = 1066; y < 1080; ++y) {
    for (int x = 1896; x < 1916; ++x) {
      const uint8_t* rgb = picture.At(x, y);
      if (rgb[0] < 64 && rgb[1] < 64 && rgb[2] < 64) ++dark;
    }
  }
  int elsewhere = 0;
  for (int y = 560; y < 1040; y += 4) {
    for (int x = 1460; x < 1860; x += 4) {
      if (!Near(picture.At(x, y), BlockAt(x, y))) ++elsewhere;
    }
  }
  printf("[ figures ] %s: %d dark pixels at the pointer, %d off the picture elsewhere in its block\n",
         WaylandDesktopName(environment_).toStdString().c_str(), dark, elsewhere);
  EXPECT_GE(dark, 4) << "no pointer at (1900, 1070)";
  EXPECT_EQ(elsewhere, 0);
}

// GNOME: a grant written into the portal's permission store, in the form a
// user's "Remember this selection" leaves, with its token in the settings:
// the recording starts from it without the dialog.
TEST_F(PortalRecordingTest, GrantWithoutTheDialogStartsWithoutAsking) {
  std::string why;
  const QString token = GrantScreenCastWithoutDialog(environment_, &why);
  if (token.isEmpty() && !IsGnomeDesktop(environment_)) GTEST_SKIP() << why;
  ASSERT_FALSE(token.isEmpty()) << why;
  StoreToken(token);
  const int askedBefore = ChooserAsked();
  std::string log;
  ASSERT_EQ(Record({"--output", Path("granted.mp4"), "--backend", "portal", "--duration", "1"}, &log), 0) << log;
  EXPECT_NE(log.find("asks with the stored restore token"), std::string::npos) << log;
  EXPECT_EQ(ChooserAsked(), askedBefore) << "the dialog was shown";
  EXPECT_FALSE(StoredToken().isEmpty());
  const auto pictures = DecodeVideo(Path("granted.mp4").toStdString(), 1, 1);
  ASSERT_FALSE(pictures.empty());
  EXPECT_TRUE(Near(pictures[0].At(240, 270), BlockAt(240, 270)));
  EXPECT_TRUE(Near(pictures[0].At(1200, 810), BlockAt(1200, 810)));
}

}  // namespace
