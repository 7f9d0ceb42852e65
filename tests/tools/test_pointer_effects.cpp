// The pointer's highlight and the click rings, as a user sees them in the
// file: xdotool presses the left and the right button at known places of
// the test desktop while quillon-record records it; the decoded frames
// after each press show a ring of that button's colour there, growing and
// gone within about a third of a second, and no frame before the press
// shows one. With the options off, the same clicks leave no trace.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "capture/x11/x11testsupport.h"
#include "support/clickrings.h"
#include "support/filewait.h"
#include "support/mediaprobe.h"

namespace {

using namespace clickrings;

void Click(int x, int y, int button) {
  const std::string command =
      "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button);
  ASSERT_EQ(RunOnDisplay(qgetenv("DISPLAY").toStdString(), command), 0) << command;
}

// Records 640 x 480 at 30 fps with `options` while the left button is
// pressed at (kLeftX, kLeftY) and, a second later, the right one at
// (kRightX, kRightY); the decoded pictures.
std::vector<DecodedPicture> RecordClicks(const QString& path, const QStringList& options) {
  TestScene scene;
  EXPECT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 640, 480, kGrey);
  scene.Sync();
  Click(40, 40, 2);  // the pointer parked away from both places (the middle button draws nothing)
  QProcess recorder;
  recorder.start(QUILLON_RECORD_PATH, QStringList{"--output", path, "--duration", "3.5", "--audio", "none",
                                                  "--region", "0,0,640,480", "--fps", "30"} + options);
  EXPECT_TRUE(WaitForFile(path, -1, 20000)) << "the recording did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Click(kLeftX, kLeftY, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Click(kRightX, kRightY, 3);
  if (!recorder.waitForFinished(30000)) {
    recorder.kill();
    recorder.waitForFinished();
    ADD_FAILURE() << "quillon-record did not finish";
  }
  EXPECT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();
  return DecodeVideo(path.toStdString());
}

struct ClickCase {
  const char* name;
  QStringList options;
};

class PointerEffectsTest : public testing::TestWithParam<ClickCase> {
 protected:
  QTemporaryDir dir_;
};

TEST_P(PointerEffectsTest, EachPressShowsARingOfItsButtonThereAndNotBefore) {
  const std::vector<DecodedPicture> pictures =
      RecordClicks(dir_.filePath("clicks.mp4"), QStringList{"--show-clicks"} + GetParam().options);
  ASSERT_GE(pictures.size(), 10u);
  const Span left = RingSpan(pictures, kLeftX, kLeftY, Tint::Red);
  const Span right = RingSpan(pictures, kRightX, kRightY, Tint::Blue);
  ASSERT_GE(left.first, 1) << "no red ring where the left button was pressed, or one from the start";
  ASSERT_GE(right.first, 1) << "no blue ring where the right button was pressed";
  EXPECT_GT(right.first, left.last) << "the right press came a second after the left one";
  for (const Span& span : {left, right}) {
    const double lasted = pictures[span.last].seconds - pictures[span.first].seconds;
    EXPECT_GE(span.count, 4) << "a ring animates over about 0.3 s of frames";
    // Strong enough to be told apart for at least its first third.
    EXPECT_GE(lasted, 0.1);
    EXPECT_LE(lasted, 0.45) << "a ring fades within about 0.3 s";
  }
  // Nothing before each press, and no ring of the wrong colour.
  for (int i = 0; i < int(pictures.size()); ++i) {
    if (i < left.first) EXPECT_EQ(Look(pictures[i], kLeftX, kLeftY, Tint::Red).count, 0) << "picture " << i;
    if (i < right.first) EXPECT_EQ(Look(pictures[i], kRightX, kRightY, Tint::Blue).count, 0) << "picture " << i;
    EXPECT_EQ(Look(pictures[i], kLeftX, kLeftY, Tint::Blue).count, 0) << "picture " << i;
    EXPECT_EQ(Look(pictures[i], kRightX, kRightY, Tint::Red).count, 0) << "picture " << i;
  }
  // It grows.
  EXPECT_LT(Look(pictures[left.first], kLeftX, kLeftY, Tint::Red).reach + 6,
            Look(pictures[left.last], kLeftX, kLeftY, Tint::Red).reach);
}

INSTANTIATE_TEST_SUITE_P(FrameRates, PointerEffectsTest,
                         testing::Values(ClickCase{"ConstantFrameRate", {}},
                                         ClickCase{"VariableFrameRate", {"--variable-frame-rate"}},
                                         ClickCase{"WholeFrames", {"--whole-frames"}}),
                         [](const testing::TestParamInfo<ClickCase>& info) { return info.param.name; });

TEST(PointerEffects, HelpNamesTheOptions) {
  QProcess help;
  help.start(QUILLON_RECORD_PATH, {"--help"});
  ASSERT_TRUE(help.waitForFinished(30000));
  const QString text = QString::fromUtf8(help.readAllStandardOutput() + help.readAllStandardError());
  EXPECT_TRUE(text.contains("--highlight-pointer")) << text.toStdString();
  EXPECT_TRUE(text.contains("--show-clicks")) << text.toStdString();
}

TEST(PointerEffects, OffByDefaultTheClicksLeaveNoTrace) {
  QTemporaryDir dir;
  const std::vector<DecodedPicture> pictures = RecordClicks(dir.filePath("plain.mp4"), {});
  ASSERT_GE(pictures.size(), 10u);
  for (int i = 0; i < int(pictures.size()); ++i) {
    for (Tint tint : {Tint::Red, Tint::Blue, Tint::Yellow}) {
      EXPECT_EQ(Look(pictures[i], kLeftX, kLeftY, tint).count, 0) << "picture " << i;
      EXPECT_EQ(Look(pictures[i], kRightX, kRightY, tint).count, 0) << "picture " << i;
    }
  }
}

TEST(PointerEffects, HighlightIsASoftCircleAroundThePointer) {
  TestScene scene;
  ASSERT_TRUE(scene.IsOpen());
  scene.AddBlock(0, 0, 640, 480, kGrey);
  scene.Sync();
  ASSERT_EQ(RunOnDisplay(qgetenv("DISPLAY").toStdString(), "xdotool mousemove 320 240"), 0);
  QTemporaryDir dir;
  const QString path = dir.filePath("highlight.mp4");
  QProcess recorder;
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--duration", "1", "--audio", "none", "--region",
                                       "0,0,640,480", "--fps", "30", "--highlight-pointer"});
  ASSERT_TRUE(recorder.waitForFinished(30000));
  ASSERT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();
  const std::vector<DecodedPicture> pictures = DecodeVideo(path.toStdString());
  ASSERT_FALSE(pictures.empty());
  const DecodedPicture& picture = pictures.back();
  // Beside the pointer's picture (16 x 16 about its hot spot), inside the
  // circle: tinted; well outside it: the desktop as it is.
  for (const auto& offset : {std::pair{13, 0}, {-13, 0}, {0, 13}, {0, -13}, {10, 10}}) {
    const uint8_t* p = picture.At(320 + offset.first, 240 + offset.second);
    EXPECT_TRUE(HasTint(p, Tint::Yellow)) << offset.first << "," << offset.second << ": " << int(p[0]) << ","
                                          << int(p[1]) << "," << int(p[2]);
  }
  for (const auto& offset : {std::pair{40, 0}, {-40, 0}, {0, 40}, {0, -40}}) {
    const uint8_t* p = picture.At(320 + offset.first, 240 + offset.second);
    EXPECT_FALSE(HasTint(p, Tint::Yellow)) << offset.first << "," << offset.second;
    EXPECT_NEAR(p[0], 0x40, 12);
  }
}

}  // namespace
