// Recording one window from the main window: the mode offered only where
// the desktop can record windows (on Wayland: where the portal offers
// them), the window chooser listing the desktop's windows but not the
// program's own, a chosen window recorded with its own content, a
// cancelled chooser starting nothing, a closed window ending the recording
// with its file kept; on a portal session the portal's dialog chooses.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <functional>
#include <string>

#include "capture/portal/fakecastsource.h"
#include "capture/portal/fakeportal.h"
#include "capture/screenbackend.h"
#include "capture/windowlist.h"
#include "core/appsettings.h"
#include "customtitlebar.h"
#include "mainwindowfixture.h"
#include "monitorlistviewitemdelegate.h"
#include "recordingbar.h"
#include "support/mediaprobe.h"
#include "support/waylanddesktop.h"
#include "uitesthelpers.h"
#include "windowchooserdialog.h"

namespace {

const char kProbeTitle[] = "quillon window probe";
const QColor kProbeColour(0xc0, 0x30, 0x70);
const char kOwnTitle[] = "quillon own window";

// The mode combo's texts with their data.
QStringList ModeItems(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i) + "=" + combo->itemData(i).toString();
  return items;
}

bool NearColour(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// A decoded picture as an image.
QImage ToImage(const DecodedPicture& picture) {
  return QImage(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888).copy();
}

// The share of the image's pixels (a grid of them) near the colour.
double ShareNear(const QImage& image, const QColor& colour, int tolerance = 12) {
  int near = 0;
  int all = 0;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      ++all;
      if (NearColour(image.pixelColor(x, y), colour, tolerance)) ++near;
    }
  }
  return all == 0 ? 0 : double(near) / all;
}

// An xterm in one colour (its text in the same colour) at a known place.
class ProbeWindow {
 public:
  bool Start() {
    process_.start("xterm", {"-T", kProbeTitle, "-bg", kProbeColour.name(), "-fg", kProbeColour.name(), "-cr",
                             kProbeColour.name(), "-b", "0", "-geometry", "80x24+300+200", "-e", "sleep", "600"});
    if (!process_.waitForStarted(5000)) return false;
    return WaitFor([] { return !FindWindowByTitle(kProbeTitle).IsNull(); }, 10000);
  }
  void Close() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    process_.waitForFinished(5000);
  }
  ~ProbeWindow() { Close(); }

 private:
  QProcess process_;
};

class WindowModeTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AppSettings::Instance().SetRecordAudio(3);
    AppSettings::Instance().SetCountdownSeconds(0);
  }

  void TearDown() override {
    MainWindowFixture::TearDown();
    SetScreenBackend(ScreenBackend::Auto);
    ForgetScreenBackendAnswer();
  }

  void SelectWindowMode() {
    auto* combo = Child<QComboBox>("comboBox_mode");
    const int index = combo->findData(WindowCapture);
    ASSERT_GE(index, 0) << ModeItems(combo).join(", ").toStdString();
    combo->setCurrentIndex(index);
  }
  void ClickRecord() { QTest::mouseClick(Child<QPushButton>("pushButton"), Qt::LeftButton); }
  bool WaitForState(RecordingState state, int timeout_ms = 10000) {
    return WaitFor([&] { return window_->RecordState() == state; }, timeout_ms);
  }
  QStringList Recordings() const { return QDir(folder_.path()).entryList({"*.mp4"}, QDir::Files); }
};

// The chooser's row with this title; -1 when there is none.
int RowTitled(QListWidget* list, const QString& title) {
  for (int row = 0; row < list->count(); ++row) {
    if (list->item(row)->text() == title) return row;
  }
  return -1;
}

QListWidget* ChooserList(QDialog* dialog) { return dialog->findChild<QListWidget*>("listWidget"); }

// Picks the probe's tile and presses "确定".
void ChooseProbe(WindowChooserDialog* dialog) {
  QListWidget* list = ChooserList(dialog);
  const int row = RowTitled(list, kProbeTitle);
  ASSERT_GE(row, 0) << "the probe window is not offered";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(list->item(row)).center());
  QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
}

}  // namespace

// On a portal session the mode is there exactly when the portal offers
// windows (xdg-desktop-portal-wlr does not).
TEST_F(WindowModeTest, ModeOfferedWhereThePortalOffersWindows) {
  PrivateSessionBus bus;
  std::string why;
  if (!bus.Start(&why)) GTEST_SKIP() << "no private session bus: " << why;
  const struct {
    int sourceTypes;
    QStringList modes;
  } cases[] = {
      {1, {"全屏=0", "区域=1"}},
      {3, {"全屏=0", "区域=1", "窗口=2"}},
  };
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sourceTypes);
    ASSERT_TRUE(bus.StartPortal(QJsonObject{{"version", 4}, {"source_types", test.sourceTypes}}, &why)) << why;
    ForgetScreenBackendAnswer();
    Open();
    EXPECT_EQ(ModeItems(Child<QComboBox>("comboBox_mode")), test.modes);
    window_.reset();
  }
}

// A portal session shows no chooser of ours: the portal's dialog picks the
// window (here the fake portal answers it) and its stream is recorded.
TEST_F(WindowModeTest, PortalDialogChoosesTheWindow) {
  std::string why;
  const QProcessEnvironment desktop = WaylandDesktopEnvironment(&why);
  if (desktop.isEmpty()) GTEST_SKIP() << why << " (its PipeWire carries the fake cast)";
  PrivateSessionBus bus;
  if (!bus.Start(&why)) GTEST_SKIP() << "no private session bus: " << why;
  FakeCastSource source;
  ASSERT_TRUE(source.Start(desktop, 640, 480, 0x3070c0, -1, &why)) << why;
  ASSERT_TRUE(bus.StartPortal(QJsonObject{{"version", 4},
                                          {"source_types", 3},
                                          {"node", static_cast<int>(source.Node())},
                                          {"pipewire_socket", source.PipeWireSocket()}},
                              &why))
      << why;
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  ForgetScreenBackendAnswer();
  Open();
  SelectWindowMode();
  WhenModal<WindowChooserDialog> chooser([](WindowChooserDialog* d) { d->reject(); });
  ClickRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Recording, 15000)) << "the recording did not start";
  EXPECT_FALSE(chooser.ran()) << "a chooser of ours was shown on a portal session";
  // The page's preview casts the monitor; the recording asks for a window.
  const auto selects = bus.Calls("SelectSources");
  EXPECT_EQ(std::count_if(selects.begin(), selects.end(), [](const QJsonObject& o) { return o["types"].toInt() == 2; }),
            1);
  QTest::qWait(1500);
  window_->StopRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Idle, 15000));
  const auto pictures = DecodeVideo(window_->OutputPath().toStdString());
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.back().width, 640);
  EXPECT_EQ(pictures.back().height, 480);
  EXPECT_GT(ShareNear(ToImage(pictures.back()), QColor(0x30, 0x70, 0xc0), 20), 0.9) << "not the stream's picture";
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join("; ").toStdString();
}
