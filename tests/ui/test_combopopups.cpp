// Where the lists of the main window's and the settings dialog's combo
// boxes open, on a display with a window manager (test_combopopups_wm runs
// these on openbox): right at their combo box on the screen, as the X
// server has the windows, before and after the window was moved.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>

#include "core/appsettings.h"
#include "mainwindow.h"
#include "messagecatcher.h"
#include "settingsdialog.h"
#include "uitesthelpers.h"

#include <X11/Xlib.h>

namespace {

// Where the X server has the top-left corner of the native window.
QPoint OnScreen(WId window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return QPoint(-1, -1);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XCloseDisplay(display);
  return QPoint(x, y);
}

// Whether the window manager has taken the window on (it sets WM_STATE
// once it has framed and placed it).
bool Managed(WId window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, wm_state, 0, 2, False, AnyPropertyType, &type, &format,
                                        &items, &left, &data) == Success &&
                     type != 0;
  if (data) XFree(data);
  XCloseDisplay(display);
  return found;
}

// Until the window manager has placed the window: it has taken it on, and
// the window has stayed where it is on the screen for a while (a user's
// click comes long after that).
void WaitUntilManaged(QWidget* window) {
  ASSERT_TRUE(WaitFor([&] { return Managed(window->winId()); }, 5000)) << "the window manager never took the window";
  QPoint last = OnScreen(window->winId());
  int still = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        QTest::qWait(20);
        const QPoint now = OnScreen(window->winId());
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 10;
      },
      5000))
      << "the window never came to rest";
}

// A click of the X server's own pointer (XTEST), as the user's.
void ClickOnScreen(const QPoint& at) {
  QProcess click;
  click.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  ASSERT_TRUE(click.waitForFinished(5000)) << "xdotool did not finish";
  ASSERT_EQ(click.exitCode(), 0) << "xdotool failed";
}

// A key of the X server's own keyboard (XTEST), to the window that has the
// keyboard.
void PressKey(const QString& key) {
  QProcess press;
  press.start("xdotool", {"key", key});
  ASSERT_TRUE(press.waitForFinished(5000)) << "xdotool did not finish";
  ASSERT_EQ(press.exitCode(), 0) << "xdotool failed";
}

enum class OpenBy { Click, Keyboard };

// Opens the combo box's list with a real click on it (or from the keyboard,
// the combo box having the focus) and checks that the list lies at the
// combo box on the screen; closes it again.
void ExpectListAtItsComboBox(QComboBox* combo, const QString& screenshot = QString(),
                             OpenBy open_by = OpenBy::Click) {
  SCOPED_TRACE(combo->objectName().toStdString());
  const QPoint window_on_screen = OnScreen(combo->window()->winId());
  const QPoint combo_on_screen = window_on_screen + combo->mapTo(combo->window(), QPoint(0, 0));
  if (open_by == OpenBy::Click) {
    ClickOnScreen(combo_on_screen + QPoint(combo->width() / 2, combo->height() / 2));
  } else {
    PressKey("alt+Down");
  }
  QWidget* popup = combo->view()->window();
  ASSERT_TRUE(WaitFor([&] { return popup->isVisible(); }, 5000)) << "the list did not open";
  QApplication::sync();
  if (!screenshot.isEmpty()) QGuiApplication::primaryScreen()->grabWindow(0).save(ScreenshotPath(screenshot));
  const QPoint list_on_screen = OnScreen(popup->winId());
  // Qt puts the list over or under the combo box, its left edge at the
  // combo's.
  EXPECT_NEAR(list_on_screen.x(), combo_on_screen.x(), 4)
      << "list at " << list_on_screen.x() << "," << list_on_screen.y() << ", combo box at "
      << combo_on_screen.x() << "," << combo_on_screen.y();
  const int top = list_on_screen.y();
  const int bottom = top + popup->height();
  EXPECT_TRUE(bottom >= combo_on_screen.y() - 4 && top <= combo_on_screen.y() + combo->height() + 4)
      << "list from y " << top << " to " << bottom << ", combo box at y " << combo_on_screen.y();
  combo->hidePopup();
  ASSERT_TRUE(WaitFor([&] { return !popup->isVisible(); }));
}

class ComboPopupTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }
};

TEST_F(ComboPopupTest, MainWindowListsOpenAtTheirComboBoxes) {
  AppSettings::Instance().SetRecordAudio(3);
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  WaitUntilManaged(&window);
  for (const char* name : {"comboBox_mode", "comboBox_audio"}) {
    auto* combo = window.findChild<QComboBox*>(name);
    ASSERT_NE(combo, nullptr) << name;
    ExpectListAtItsComboBox(combo, QString("combo-list-openbox-%1.png").arg(name));
  }
  // The window's own position follows as well (the title bar's drag and
  // the boxes centred on the window use it).
  EXPECT_TRUE(WaitFor([&] { return window.geometry().topLeft() == OnScreen(window.winId()); }))
      << "Qt has the window at " << window.geometry().x() << "," << window.geometry().y();
  // Moved by the program: the lists follow.
  const QPoint moved = OnScreen(window.winId()) + QPoint(40, 30);
  window.move(window.pos() + QPoint(40, 30));
  ASSERT_TRUE(WaitFor([&] { return OnScreen(window.winId()) == moved; }, 5000)) << "the window did not move";
  ExpectListAtItsComboBox(window.findChild<QComboBox*>("comboBox_mode"));
}

// A list opened from the keyboard before any click in the window: no press
// of the pointer has told where the window is.
TEST_F(ComboPopupTest, ListOpenedFromTheKeyboardFirstOpensAtItsComboBox) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  WaitUntilManaged(&window);
  window.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return window.isActiveWindow(); }, 5000)) << "the window never got the keyboard";
  auto* combo = window.findChild<QComboBox*>("comboBox_mode");
  ASSERT_NE(combo, nullptr);
  combo->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitFor([&] { return combo->hasFocus(); }, 5000)) << "the combo box never got the focus";
  ExpectListAtItsComboBox(combo, QString(), OpenBy::Keyboard);
}

// Opened over the main window as the settings button opens it (without a
// parent), so that the window manager places it where there is room.
TEST_F(ComboPopupTest, SettingsDialogListsOpenAtTheirComboBoxes) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  SettingsDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  WaitUntilManaged(&dialog);
  // The hot-key page.
  auto* pages = dialog.findChild<QWidget*>("stackedWidget");
  ASSERT_NE(pages, nullptr);
  QMetaObject::invokeMethod(pages, "setCurrentIndex", Q_ARG(int, 3));
  for (const char* name : {"comboBox_5", "comboBox_8"}) {
    auto* combo = dialog.findChild<QComboBox*>(name);
    ASSERT_NE(combo, nullptr) << name;
    ExpectListAtItsComboBox(combo);
  }
}

}  // namespace
