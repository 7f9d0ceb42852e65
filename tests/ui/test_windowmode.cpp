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
#include <utility>
#include <vector>

#include "capture/portal/fakecastsource.h"
#include "capture/portal/fakeportal.h"
#include "capture/screenbackend.h"
#include "capture/windowlist.h"
#include "core/appsettings.h"
#include "customtitlebar.h"
#include "mainwindowfixture.h"
#include "monitorlistviewitemdelegate.h"
#include "recordingbar.h"
#include "regiondisplaydlg.h"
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
    AppSettings::Instance().SetShowRecordingBar(true);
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

// On the real sway desktop (its xdg-desktop-portal-wlr shares monitors
// only) the mode is not offered. The windows stay on the test desktop's X
// display; the session's variables are the sway desktop's meanwhile.
TEST_F(WindowModeTest, ModeAbsentOnTheSwayDesktop) {
  std::string why;
  const QProcessEnvironment desktop = WaylandDesktopEnvironment(&why);
  if (desktop.isEmpty()) GTEST_SKIP() << why;
  if (IsGnomeDesktop(desktop)) GTEST_SKIP() << "not the sway desktop";
  const char* names[] = {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                         "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "SWAYSOCK", "PULSE_SERVER"};
  std::vector<std::pair<QByteArray, bool>> saved;
  for (const char* name : names) saved.emplace_back(qgetenv(name), qEnvironmentVariableIsSet(name));
  EnterWaylandDesktop(desktop);
  ForgetScreenBackendAnswer();
  EXPECT_EQ(ResolveScreenBackend(), ScreenBackend::Portal);
  Open();
  EXPECT_EQ(ModeItems(Child<QComboBox>("comboBox_mode")), (QStringList{"全屏=0", "区域=1"}));
  window_.reset();
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].second) {
      qputenv(names[i], saved[i].first);
    } else {
      qunsetenv(names[i]);
    }
  }
  ForgetScreenBackendAnswer();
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

// The X11 test desktop records windows: the mode is offered, and the
// chooser lists another program's window by its title with its picture,
// and none of this program's windows.
TEST_F(WindowModeTest, ChooserListsOtherWindowsButNotOurs) {
  ASSERT_TRUE(WindowCaptureAvailable()) << "the X11 test desktop records windows";
  ProbeWindow probe;
  ASSERT_TRUE(probe.Start()) << "no xterm window";
  Open();
  EXPECT_EQ(ModeItems(Child<QComboBox>("comboBox_mode")), (QStringList{"全屏=0", "区域=1", "窗口=2"}));
  QWidget own;
  own.setWindowTitle(kOwnTitle);
  own.setGeometry(900, 300, 200, 150);
  own.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
  ASSERT_TRUE(WaitFor([] { return !FindWindowByTitle(kOwnTitle).IsNull(); }))
      << "our window is not on the desktop's list";
  EXPECT_TRUE(IsOwnWindow(FindWindowByTitle(kOwnTitle)));
  EXPECT_FALSE(IsOwnWindow(FindWindowByTitle(kProbeTitle)));

  WindowChooserDialog chooser;
  chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
  QListWidget* list = ChooserList(&chooser);
  const int row = RowTitled(list, kProbeTitle);
  ASSERT_GE(row, 0);
  EXPECT_EQ(RowTitled(list, kOwnTitle), -1);
  EXPECT_EQ(RowTitled(list, "Quillon"), -1) << "the main window is offered";
  const QImage preview =
      list->item(row)->data(MonitorListviewItemDelegate::kMonitorPreviewRole).value<QPixmap>().toImage();
  ASSERT_EQ(preview.size(), QSize(160, 90));
  // 484 x 316 or so kept in shape: about 137 x 90 of the probe's colour.
  EXPECT_GT(ShareNear(preview, kProbeColour), 0.7);
  EXPECT_LT(ShareNear(preview, kProbeColour), 0.95) << "the picture is stretched over the tile";
  chooser.grab().save(ScreenshotPath("window-chooser.png"));
}

// Choosing the window records its own content at its size.
TEST_F(WindowModeTest, ChosenWindowIsRecorded) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.Start()) << "no xterm window";
  Open();
  SelectWindowMode();
  WhenModal<WindowChooserDialog> chooser(ChooseProbe);
  ClickRecord();
  ASSERT_TRUE(chooser.ran()) << "no window chooser";
  ASSERT_TRUE(WaitForState(RecordingState::Recording, 15000)) << "the recording did not start";
  // The bar stands beside the window, not over it; no outline.
  RecordingBar* bar = window_->RecordBar();
  ASSERT_TRUE(WaitFor([&] { return bar->isVisible(); })) << "no recording bar";
  const QRect probeRect(300, 200, 482, 314);
  EXPECT_FALSE(bar->geometry().intersects(probeRect)) << ::testing::PrintToString(bar->geometry());
  EXPECT_FALSE(window_->RegionOutline()->isVisible());
  QTest::qWait(1500);
  window_->StopRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Idle, 15000));
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join("; ").toStdString();
  const std::vector<TopLevelWindow> windows = ListTopLevelWindows();
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [](const TopLevelWindow& w) { return w.title == kProbeTitle; });
  ASSERT_NE(found, windows.end());
  const auto pictures = DecodeVideo(window_->OutputPath().toStdString());
  ASSERT_FALSE(pictures.empty()) << "no picture decodes";
  // The window's own picture's size (the listed rectangle holds its X
  // border too), even for the encoder.
  const StillImage still = CaptureWindowImage(found->handle);
  ASSERT_FALSE(still.IsNull());
  EXPECT_EQ(pictures.back().width, still.width & ~1);
  EXPECT_EQ(pictures.back().height, still.height & ~1);
  EXPECT_GE(still.width, 400) << "the 80 x 24 xterm";
  const QImage last = ToImage(pictures.back());
  EXPECT_GT(ShareNear(last, kProbeColour, 20), 0.9) << "the file does not show the window";
  last.save(ScreenshotPath("window-recorded.png"));
  auto* table = Child<QTableView>("tableView");
  ASSERT_GE(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), QFileInfo(window_->OutputPath()).fileName());
}

// Cancelling the chooser, by its button or its title bar, starts nothing.
TEST_F(WindowModeTest, CancelledChooserRecordsNothing) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.Start()) << "no xterm window";
  Open();
  SelectWindowMode();
  const struct {
    const char* how;
    std::function<void(WindowChooserDialog*)> act;
  } cases[] = {
      {"cancel", [](WindowChooserDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>("pushButton_2"), Qt::LeftButton); }},
      {"title bar close",
       [](WindowChooserDialog* d) {
         QTest::mouseClick(d->findChild<CustomTitleBar*>()->findChild<QPushButton*>("ButtonClose"), Qt::LeftButton);
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.how);
    WhenModal<WindowChooserDialog> chooser(test.act);
    ClickRecord();
    ASSERT_TRUE(chooser.ran()) << "no window chooser";
    QTest::qWait(300);
    EXPECT_EQ(window_->RecordState(), RecordingState::Idle);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a dialog is left open";
    for (QWidget* top : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(qobject_cast<WindowChooserDialog*>(top) && top->isVisible()) << "the chooser is still shown";
    }
    EXPECT_TRUE(Recordings().isEmpty()) << Recordings().join(", ").toStdString();
    EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join("; ").toStdString();
    EXPECT_FALSE(window_->RecordBar()->isVisible());
  }
}

// A window closed while it is recorded ends the recording as a failure
// does: the box says so and the file is kept and listed.
TEST_F(WindowModeTest, ClosedWindowEndsTheRecordingWithTheFileKept) {
  ProbeWindow probe;
  ASSERT_TRUE(probe.Start()) << "no xterm window";
  Open();
  SelectWindowMode();
  WhenModal<WindowChooserDialog> chooser(ChooseProbe);
  ClickRecord();
  ASSERT_TRUE(WaitForState(RecordingState::Recording, 15000)) << "the recording did not start";
  QTest::qWait(1000);
  probe.Close();
  ASSERT_TRUE(WaitFor([&] { return !boxes_.Texts().isEmpty(); }, 15000)) << "no message box";
  EXPECT_EQ(boxes_.Texts(), QStringList{QStringLiteral("录制已停止：录制的窗口已关闭")});
  ASSERT_TRUE(WaitForState(RecordingState::Idle));
  EXPECT_FALSE(DecodeVideo(window_->OutputPath().toStdString()).empty());
  auto* table = Child<QTableView>("tableView");
  ASSERT_GE(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), QFileInfo(window_->OutputPath()).fileName());
}
