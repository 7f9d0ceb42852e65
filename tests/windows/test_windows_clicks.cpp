// The click rings of quillon-record.exe under Wine (the GDI capturer, the
// low-level mouse hook): xdotool presses the left and the right button
// over a Wine window (Wine sees the mouse only over its own windows) while
// the Windows recorder records it; the decoded frames show each ring
// there, in its button's colour, and not before the press.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>

#include "capture/x11/x11testsupport.h"
#include "support/clickrings.h"
#include "support/filewait.h"
#include "support/mediaprobe.h"

namespace {

QString WindowsBin() { return qEnvironmentVariable("QUILLON_WINDOWS_BIN"); }

// A Linux path as the Windows program sees it (Wine maps Z: to /).
QString WinePath(const QString& path) { return "Z:" + QDir::toNativeSeparators(path).replace('/', '\\'); }

void Click(int x, int y, int button) {
  const std::string command =
      "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button);
  ASSERT_EQ(RunOnDisplay(qgetenv("DISPLAY").toStdString(), command), 0) << command;
}

TEST(WindowsClicks, EachPressShowsARingOfItsButtonThereAndNotBefore) {
  if (WindowsBin().isEmpty()) GTEST_SKIP() << "QUILLON_WINDOWS_BIN is not set (scripts/run-windows-tests.sh)";
  ASSERT_TRUE(QFile::exists(WindowsBin() + "/clickpad.exe")) << WindowsBin().toStdString();
  QProcess pad;
  pad.start("wine", {WindowsBin() + "/clickpad.exe", "0", "0", "640", "480"});
  ASSERT_TRUE(pad.waitForReadyRead(60000)) << "the Wine window did not show";
  ASSERT_TRUE(pad.readAllStandardOutput().contains("shown"));
  Click(40, 40, 2);  // the pointer parked away from both places

  QTemporaryDir dir;
  const QString path = dir.filePath("clicks.mp4");
  QProcess recorder;
  recorder.start("wine", {WindowsBin() + "/quillon-record.exe", "--output", WinePath(path), "--duration", "3.5",
                          "--audio", "none", "--region", "0,0,640,480", "--fps", "30", "--show-clicks"});
  EXPECT_TRUE(WaitForFile(path, -1, 60000)) << "the recording did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Click(clickrings::kLeftX, clickrings::kLeftY, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Click(clickrings::kRightX, clickrings::kRightY, 3);
  if (!recorder.waitForFinished(60000)) {
    recorder.kill();
    recorder.waitForFinished();
    ADD_FAILURE() << "quillon-record.exe did not finish";
  }
  pad.closeWriteChannel();
  if (!pad.waitForFinished(20000)) pad.kill();
  ASSERT_EQ(recorder.exitCode(), 0) << recorder.readAllStandardError().toStdString();

  const std::vector<DecodedPicture> pictures = DecodeVideo(path.toStdString());
  ASSERT_GE(pictures.size(), 10u);
  // Wine's GDI copies are slower than X11's: fewer pictures per ring.
  clickrings::ExpectRingsAfterEachPress(pictures, 2);
}

}  // namespace
