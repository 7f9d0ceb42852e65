// The settings dialog on the test desktop: what it shows for the stored
// settings, that only "确定" stores anything (Escape, "取消", the close
// button and a close request store nothing, on every page), the hot-key
// checks against a main window that holds both hot keys and against
// another X client's grab, the save folder and the main window's reload,
// and screenshots of every page.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/globalhotkey.h"
#include "capture/screenbackend.h"
#include "core/appsettings.h"
#include "customtitlebar.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "messagecatcher.h"
#include "referencepicture.h"
#include "settingsdialog.h"
#include "uitesthelpers.h"

#include <X11/Xlib.h>

namespace {

// Plain ints, because HotKeySetting is compared with them and a key code is or-ed onto them. Qt
// keeps modifiers in bits above the key codes, so the two parts never overlap.
constexpr int kAlt = Qt::AltModifier;
constexpr int kShift = Qt::ShiftModifier;
constexpr int kCtrl = Qt::ControlModifier;

// Removes every stored value, as on a machine where the program never ran.
void ClearStore() {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
  store.clear();
  store.sync();
  AppSettings::Instance().GetAudioBitrate();  // the program's store reads the file again
}

// Whether the program could take the combination now (the test registration
// is released again).
bool Free(int modifiers, int key) {
  // Modifier and key go into one number: Alt is 0x08000000 and Key_9 is 0x39, so ALT+9 becomes
  // 0x08000039.
  const QKeySequence sequence(modifiers | key);
  // A refused registration leaves nothing to release. The main window's own hot keys count as
  // taken too, so a false result can mean this program or another one; the tests use it both ways.
  if (!GlobalHotKey::RegisterShortcut(sequence)) return false;
  GlobalHotKey::UnregisterShortcut(sequence);
  return true;
}

// Both parts must match. The tests use this to compare what the store gives back, not what the
// dialog shows.
bool SameHotKey(const HotKeySetting& actual, int modifiers, int key) {
  return actual.modifiers == modifiers && actual.key == key;
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
 public:
  // The counter installs itself as an event filter, so it sees events sent or posted to the target
  // before the target does. Qt drops the filter when either object is destroyed, so the window may
  // go before its counter.
  EventCounter(QObject* target, QEvent::Type type) : type_(type) { target->installEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    // False lets the event travel on, so the window still handles what was counted.
    return false;
  }

 private:
  QEvent::Type type_;
  int count_ = 0;
};

}  // namespace

// Takes the place of the desktop's file manager for file URLs.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // In order of arrival and not emptied between calls, so the size tells how often a URL was
  // opened.
  QList<QUrl> urls;

 public slots:
  // Has to be a slot with this exact name: QDesktopServices finds the handler's method by its name
  // as a string, through the meta-object.
  void Open(const QUrl& url) { urls << url; }
};

// Every test gets a new fixture with its own folder, but AppSettings is one object for the whole
// process and its store lies outside the fixture. That is why SetUp empties the store, and why a
// test that needs stored values writes them before it opens the dialog.
class SettingsDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  void SetUp() override {
    // The hot keys are tested against real X11 grabs, and one test opens an Xlib connection of its
    // own, so another platform can't run these. A skip here also skips the test body; TearDown
    // still runs and then resets empty pointers.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(folder_.isValid());
    ClearStore();
  }

  // The dialog goes first, while the main window it reports to still exists. Then the window goes,
  // so that the combinations it held don't reach into the next test.
  void TearDown() override {
    dialog_.reset();
    window_.reset();
  }

  // A main window holding the two hot keys (and receiving the reload).
  MainWindow* OpenMainWindow(int start_modifiers, int start_key, int stop_modifiers, int stop_key) {
    AppSettings& settings = AppSettings::Instance();
    // All settings are written before the window is built, so that it starts with this folder and
    // these two hot keys.
    settings.SetFileSavePath(folder_.path());
    settings.SetRecordAudio(3);
    settings.SetStartPauseHotKey(start_modifiers, start_key);
    settings.SetStopHotKey(stop_modifiers, stop_key);
    // The new window is built before the assignment destroys an old one, and both would want the
    // same hot keys. A test that calls this in a loop therefore resets window_ at the end of each
    // round.
    window_ = std::make_unique<MainWindow>();
    // window_ keeps the ownership; the pointer is good until window_ is reset.
    return window_.get();
  }

  SettingsDialog* Open() {
    // As with the window, a previous dialog lives until the new one is built. What the new one
    // shows has to come from the settings, not from the old widgets.
    dialog_ = std::make_unique<SettingsDialog>();
    dialog_->show();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only
    // in void functions. The same holds in Child.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    return dialog_.get();
  }

  template <typename T>
  T* Child(const char* name) const {
    // The search goes through the whole widget tree, so controls on pages that are not showing are
    // found as well. Tests can set them without switching pages first.
    T* child = dialog_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Gives the text of the selected item, which is what the user reads, and not the value stored
  // for it.
  QString Shown(const char* combo) const { return Child<QComboBox>(combo)->currentText(); }

  // Picks an item by its exact text. The box signals the change as it does for a user's pick, but
  // choosing the item already selected signals nothing. A missing text ends only this helper, not
  // the calling test; a caller that must stop then has to ask HasFatalFailure.
  void Choose(const char* combo, const QString& text) {
    QComboBox* box = Child<QComboBox>(combo);
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << combo << " has no " << text.toStdString();
    box->setCurrentIndex(index);
  }

  static void ClickCloseButton(QDialog* dialog) {
    auto* button = dialog->findChild<QPushButton*>("ButtonClose");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  static void ClickOk(QDialog* dialog) {
    auto* button = dialog->findChild<QPushButton*>("pushButton_ok");
    ASSERT_NE(button, nullptr);
    // QTest sends its events straight to the widget, so a click would arrive even at a hidden
    // button. This check makes sure that a user could press it.
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }

  static void ClickCancel(QDialog* dialog) {
    auto* button = dialog->findChild<QPushButton*>("pushButton_cancel");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Reads the label whether or not its page is showing; an empty text means that the row is
  // accepted.
  QString Warning(const char* label) const { return Child<QLabel>(label)->text(); }

  // Declared first and so destroyed last: members go in reverse order, and the folder has to
  // outlive the window that was given its path.
  QTemporaryDir folder_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<SettingsDialog> dialog_;
};

TEST_F(SettingsDialogTest, FreshStoreShowsTheDefaults) {
  Open();
  EXPECT_EQ(dialog_->objectName(), "SettingsDialog");
  EXPECT_EQ(dialog_->size(), QSize(656, 443));
  EXPECT_EQ(dialog_->windowTitle(), "Dialog");
  auto* title_bar = dialog_->findChild<CustomTitleBar*>();
  ASSERT_NE(title_bar, nullptr);
  EXPECT_EQ(title_bar->TitleText(), "设置");
  EXPECT_EQ(title_bar->ButtonType(), 4);
  EXPECT_EQ(title_bar->geometry(), QRect(0, 0, 656, 50));

  auto* list = Child<QListView>("listView");
  QStringList pages;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    pages << list->model()->index(row, 0).data().toString();
  }
  // The order counts too: other tests reach a page by its row in this list.
  EXPECT_EQ(pages, QStringList({"通用", "录制", "水印", "快捷键", "关于"}));
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), "page");

  EXPECT_FALSE(Child<QCheckBox>("checkBox")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>("checkBox_2")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>("checkBox_recordbar")->isChecked()) << "the recording bar is on by default";
  // The pair decides what closing the main window does: the first button stands for
  // GetHideWhenClose() being true, the second for false.
  EXPECT_TRUE(Child<QRadioButton>("radioButton")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>("radioButton_2")->isChecked());
  EXPECT_EQ(Shown("comboBox"), "25fps");
  EXPECT_EQ(Shown("comboBox_countdown"), "关闭");
  EXPECT_EQ(Child<QComboBox>("comboBox_countdown")->count(), 3);
  EXPECT_EQ(Shown("comboBox_2"), "128kbps");
  EXPECT_EQ(Shown("comboBox_3"), "44100Hz");
  auto* variable_rate = Child<QCheckBox>("checkBox_variableframerate");
  EXPECT_FALSE(variable_rate->isChecked());
  EXPECT_EQ(variable_rate->text(), "画面静止时省略重复帧（文件更小，部分剪辑软件不支持）");
  EXPECT_EQ(variable_rate->parentWidget()->objectName(), "page_2");
  // The whole text fits inside the box and the page.
  EXPECT_LE(variable_rate->sizeHint().width(), variable_rate->width());
  // Together with the size hint above, this catches a text that is cut off by its own box and a
  // box that runs out of the page.
  EXPECT_LE(variable_rate->geometry().right(), variable_rate->parentWidget()->width());
  auto* separate = Child<QCheckBox>("checkBox_separatetracks");
  EXPECT_FALSE(separate->isChecked()) << "the sound in one track by default";
  EXPECT_EQ(separate->text(), "分轨录制声音");
  EXPECT_EQ(separate->parentWidget()->objectName(), "page_2");
  EXPECT_TRUE(separate->toolTip().contains("只录一种声音时文件不变")) << separate->toolTip().toStdString();
  // Two boxes make one hot key: comboBox_5 and comboBox_6 are modifier and key of start/pause,
  // comboBox_7 and comboBox_8 those of stop. The defaults are therefore ALT+9 and SHIFT+0.
  EXPECT_EQ(Shown("comboBox_5"), "ALT");
  EXPECT_EQ(Shown("comboBox_6"), "9");
  EXPECT_EQ(Shown("comboBox_7"), "SHIFT");
  EXPECT_EQ(Shown("comboBox_8"), "0");
  EXPECT_EQ(Child<QLineEdit>("lineEdit")->text(),
            QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
  // Read-only stops typing but not setText, so a user changes the folder through the button, while
  // a test may set the text directly.
  EXPECT_TRUE(Child<QLineEdit>("lineEdit")->isReadOnly());
  EXPECT_EQ(Child<QLineEdit>("lineEdit_textwatermark")->text(), "");
  EXPECT_EQ(Child<QLabel>("label_version")->text(), "1.0.0.062600");
  EXPECT_TRUE(Child<QLabel>("label_13")->text().startsWith("邮箱:     "));
  // label_11 carries the warning for the start/pause row, label_12 the one for the stop row.
  EXPECT_EQ(Child<QLabel>("label_11")->text(), "");
  EXPECT_EQ(Child<QLabel>("label_12")->text(), "");
}

TEST_F(SettingsDialogTest, StoredRatesSelectTheirItemsAndUnknownOnesFallBackToTheFirst) {
  // The stored values, the texts they should select, and what the store holds after "确定". The last
  // group differs from the first only where a stored value has no item.
  struct Case {
    double fps;
    int kbps;
    int hz;
    const char* fps_text;
    const char* kbps_text;
    const char* hz_text;
    double fps_after_close;
    unsigned kbps_after_close;
    unsigned hz_after_close;
  };
  // In the last row 15 fps, 100 kbps and 16000 Hz match no item, so the first items show: 5fps,
  // 64kbps and 8000Hz. "确定" stores what is shown, so 15 becomes 5 although the user changed
  // nothing.
  const Case cases[] = {
      {23.976, 320, 48000, "23.976fps", "320kbps", "48000Hz", 23.976, 320, 48000},
      {29.97, 64, 8000, "29.97fps", "64kbps", "8000Hz", 29.97, 64, 8000},
      {60, 192, 22050, "60fps", "192kbps", "22050Hz", 60, 192, 22050},
      {15, 100, 16000, "5fps", "64kbps", "8000Hz", 5, 64, 8000},
  };
  AppSettings& settings = AppSettings::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps_text);
    settings.SetVideoFrameRate(c.fps);
    settings.SetAudioBitrate(c.kbps);
    settings.SetAudioFrequency(c.hz);
    Open();
    EXPECT_EQ(Shown("comboBox"), c.fps_text);
    EXPECT_EQ(Shown("comboBox_2"), c.kbps_text);
    EXPECT_EQ(Shown("comboBox_3"), c.hz_text);
    ClickOk(dialog_.get());
    EXPECT_FALSE(dialog_->isVisible());
    // Compared exactly: 23.976 and 29.97 have to come back from the dialog and the store as the
    // same doubles.
    EXPECT_EQ(settings.GetVideoFrameRate(), c.fps_after_close);
    EXPECT_EQ(settings.GetAudioBitrate(), c.kbps_after_close);
    EXPECT_EQ(settings.GetAudioFrequency(), c.hz_after_close);
  }
}

TEST_F(SettingsDialogTest, OkStoresEveryChangeAndReopeningShowsIt) {
  Open();
  Child<QCheckBox>("checkBox")->setChecked(true);
  Child<QCheckBox>("checkBox_2")->setChecked(false);
  Child<QCheckBox>("checkBox_recordbar")->setChecked(false);
  QTest::mouseClick(Child<QCheckBox>("checkBox_highlightpointer"), Qt::LeftButton);
  QTest::mouseClick(Child<QCheckBox>("checkBox_showclicks"), Qt::LeftButton);
  QTest::mouseClick(Child<QRadioButton>("radioButton_2"), Qt::LeftButton);
  Choose("comboBox", "23.976fps");
  Choose("comboBox_2", "256kbps");
  Choose("comboBox_3", "22050Hz");
  Child<QCheckBox>("checkBox_variableframerate")->setChecked(true);
  Child<QCheckBox>("checkBox_separatetracks")->setChecked(true);
  Choose("comboBox_countdown", "3 秒");
  QTest::keyClicks(Child<QLineEdit>("lineEdit_textwatermark"), "Quillon 2");
  // A key item stands for the code of its character; nothing is stored
  // before "确定".
  Choose("comboBox_6", "A");
  // The row already shows ALT+A here, while the store still gives the default ALT+9.
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_9));
  // Only the modifier changes; the key box keeps its 0, so the stop row now shows CTRL+0.
  Choose("comboBox_7", "CTRL");
  ClickOk(dialog_.get());
  EXPECT_FALSE(dialog_->isVisible());

  AppSettings& settings = AppSettings::Instance();
  EXPECT_TRUE(settings.GetHideWhenRecord());
  EXPECT_FALSE(settings.GetRecordMouse());
  EXPECT_FALSE(settings.GetShowRecordingBar());
  EXPECT_TRUE(settings.GetHighlightPointer());
  EXPECT_TRUE(settings.GetShowClicks());
  // False because radioButton_2 was chosen above.
  EXPECT_FALSE(settings.GetHideWhenClose());
  EXPECT_EQ(settings.GetVideoFrameRate(), 23.976);
  EXPECT_EQ(settings.GetAudioBitrate(), 256u);
  EXPECT_EQ(settings.GetAudioFrequency(), 22050u);
  EXPECT_TRUE(settings.GetVariableFrameRate());
  EXPECT_TRUE(settings.GetSeparateTracks());
  EXPECT_EQ(settings.GetCountdownSeconds(), 3);
  EXPECT_EQ(settings.GetWatermarkText(), "Quillon 2");
  // Qt's code for a letter key is that of the capital letter: "A" is 65, and so is Qt::Key_A. The
  // item text therefore leads straight to the key.
  EXPECT_TRUE(SameHotKey(settings.GetStartPauseHotKey(), kAlt, Qt::Key_A));
  EXPECT_TRUE(SameHotKey(settings.GetStopHotKey(), kCtrl, Qt::Key_0));

  // A second dialog, built after the store was written: what it shows can't be left over from the
  // widgets set above.
  Open();
  EXPECT_TRUE(Child<QCheckBox>("checkBox")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("checkBox_2")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("checkBox_recordbar")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>("radioButton_2")->isChecked());
  EXPECT_EQ(Shown("comboBox"), "23.976fps");
  EXPECT_EQ(Shown("comboBox_2"), "256kbps");
  EXPECT_EQ(Shown("comboBox_3"), "22050Hz");
  EXPECT_TRUE(Child<QCheckBox>("checkBox_variableframerate")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>("checkBox_separatetracks")->isChecked());
  EXPECT_EQ(Shown("comboBox_countdown"), "3 秒");
  EXPECT_EQ(Child<QLineEdit>("lineEdit_textwatermark")->text(), "Quillon 2");
  EXPECT_EQ(Shown("comboBox_5"), "ALT");
  EXPECT_EQ(Shown("comboBox_6"), "A");
  EXPECT_EQ(Shown("comboBox_7"), "CTRL");
  EXPECT_EQ(Shown("comboBox_8"), "0");
}

// A stored hot key without a modifier, or without a usable key, reads as
// its default, and the dialog shows that.
TEST_F(SettingsDialogTest, StoredHotKeyWithoutModifierShowsTheDefault) {
  // The whole combination is replaced, not only its missing part: no modifier with the key 5 shows
  // as ALT+9, not as ALT+5.
  AppSettings::Instance().SetStartPauseHotKey(0, Qt::Key_5);
  // Here the modifier is good and the key is not. SHIFT is also the default modifier, so it is the
  // 0 in the key box that shows the fallback.
  AppSettings::Instance().SetStopHotKey(kShift, Qt::Key_unknown);
  Open();
  EXPECT_EQ(Shown("comboBox_5"), "ALT");
  EXPECT_EQ(Shown("comboBox_6"), "9");
  EXPECT_EQ(Shown("comboBox_7"), "SHIFT");
  EXPECT_EQ(Shown("comboBox_8"), "0");
}

// A combination the other row shows is refused with that hot key's name;
// "确定" then stores nothing and shows the hot-key page.
TEST_F(SettingsDialogTest, CombinationHeldByTheOtherHotKeyIsRefusedAndNeverStored) {
  // Gathers the texts of message boxes from here on. The test ends by checking that there were
  // none: a refusal is told in the labels only.
  MessageCatcher messages;
  // Both hot keys use the key 0, so changing one modifier box is enough to make the rows collide.
  OpenMainWindow(kAlt, Qt::Key_0, kShift, Qt::Key_0);
  Open();
  Choose("comboBox_5", "SHIFT");
  EXPECT_EQ(Warning("label_11"), "已被“停止录制”使用");
  EXPECT_EQ(Warning("label_12"), "");
  Choose("comboBox_8", "7");  // the stop hot key moves away: SHIFT+0 is free
  EXPECT_EQ(Warning("label_11"), "");
  Choose("comboBox_7", "SHIFT");
  // The stop row is back at its stored SHIFT+0. The warning goes to the start/pause row, although
  // the stop row was the last one touched: start/pause is the row that has left its own hot key.
  Choose("comboBox_8", "0");
  EXPECT_EQ(Warning("label_11"), "已被“停止录制”使用");
  Choose("comboBox_7", "ALT");  // stop shows ALT+0, which start/pause had
  // The rows now show SHIFT+0 and ALT+0, which differ. The main window still holds both, so a bare
  // grab test would fail for each; a combination held by the program itself must not be reported
  // as another program's.
  EXPECT_EQ(Warning("label_11"), "") << "SHIFT+0 is the program's own";
  Choose("comboBox_5", "ALT");
  // The same rule from the other side: start/pause is back at its own ALT+0, so the stop row is
  // the one refused.
  EXPECT_EQ(Warning("label_12"), "已被“开始/暂停”使用");
  Child<QStackedWidget>("stackedWidget")->setCurrentIndex(3);
  // The warning is seen whole under its row.
  const QLabel* warning = Child<QLabel>("label_12");
  EXPECT_LE(warning->fontMetrics().horizontalAdvance(warning->text()), warning->width());
  dialog_->grab().save(ScreenshotPath("settings-hotkey-taken.png"));

  auto* pages = Child<QStackedWidget>("stackedWidget");
  // Leaves the hot-key page, so that the check below can only pass if "确定" itself brings that page
  // back.
  pages->setCurrentIndex(0);
  ClickOk(dialog_.get());
  EXPECT_TRUE(dialog_->isVisible()) << "a refused row keeps the dialog open";
  EXPECT_EQ(pages->currentWidget()->objectName(), "page_3");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_0));
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kShift, Qt::Key_0));
  EXPECT_FALSE(Free(kAlt, Qt::Key_0)) << "the old hot keys stay in force";
  EXPECT_FALSE(Free(kShift, Qt::Key_0));

  // Swapped: each takes the other's old combination.
  Choose("comboBox_5", "SHIFT");
  // Start/pause now shows SHIFT+0 and stop ALT+0: no two rows are alike, so the swap is allowed
  // although each combination is still in force for the other hot key.
  EXPECT_EQ(Warning("label_11"), "");
  EXPECT_EQ(Warning("label_12"), "");
  ClickOk(dialog_.get());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kShift, Qt::Key_0));
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kAlt, Qt::Key_0));
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

// A combination another X client has grabbed: "已被其他程序占用", and "确定"
// stores nothing while the row shows it.
TEST_F(SettingsDialogTest, CombinationGrabbedByAnotherProgramSaysSo) {
  // A second connection to the X server counts as another client, and the server refuses a key
  // grab that a different client already holds. That makes this connection the other program.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode k = XKeysymToKeycode(other, XStringToKeysym("K"));
  // A passive grab on the root window for Control and this key, the combination the row will show
  // as CTRL+K.
  XGrabKey(other, k, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests. XSync sends them and waits until the server has handled them; without
  // it the dialog could test the combination before the grab exists. False keeps queued events.
  XSync(other, False);
  OpenMainWindow(kAlt, Qt::Key_9, kShift, Qt::Key_0);
  Open();
  Choose("comboBox_5", "CTRL");
  // The row passes through CTRL+9 first, which nobody holds, so the warning below belongs to
  // CTRL+K alone.
  EXPECT_EQ(Warning("label_11"), "");
  Choose("comboBox_6", "K");
  EXPECT_EQ(Warning("label_11"), "已被其他程序占用");
  ClickOk(dialog_.get());
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_9));

  // The other program lets it go: the same combination is taken at "确定".
  XUngrabKey(other, k, ControlMask, DefaultRootWindow(other));
  XSync(other, False);
  // No box has changed since the refusal, so the row still carries its old result. "确定" has to
  // test the combination again and not rely on the label.
  ClickOk(dialog_.get());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kCtrl, Qt::Key_K));
  EXPECT_FALSE(Free(kCtrl, Qt::Key_K)) << "the main window holds it";
  XCloseDisplay(other);
}

// Combinations passed on the way never become hot keys: only the one shown
// at "确定" is stored and registered.
TEST_F(SettingsDialogTest, OnlyTheCombinationShownAtOkCounts) {
  MessageCatcher messages;
  OpenMainWindow(kAlt, Qt::Key_9, kShift, Qt::Key_0);
  Open();
  // On the way from SHIFT+0 to ALT+8 the stop row shows ALT+0, which is free.
  Choose("comboBox_7", "ALT");
  EXPECT_EQ(Warning("label_12"), "");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kShift, Qt::Key_0));
  // Showing a combination may test it, but must not keep it: Free would fail if the dialog or the
  // window still held ALT+0.
  EXPECT_TRUE(Free(kAlt, Qt::Key_0)) << "ALT+0 did not become the stop key";
  EXPECT_FALSE(Free(kShift, Qt::Key_0)) << "the stop key in force is still held";
  Choose("comboBox_8", "8");
  Choose("comboBox_5", "CTRL");
  Choose("comboBox_6", "B");
  // The start/pause row went from ALT+9 over CTRL+9 to CTRL+B, and none of this is registered
  // before "确定".
  EXPECT_TRUE(Free(kCtrl, Qt::Key_B));
  ClickOk(dialog_.get());

  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kCtrl, Qt::Key_B));
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kAlt, Qt::Key_8));
  EXPECT_FALSE(Free(kCtrl, Qt::Key_B)) << "the main window holds the new hot keys";
  EXPECT_FALSE(Free(kAlt, Qt::Key_8));
  // Two of these were only passed on the way, ALT+0 and CTRL+9; the other two are the old hot
  // keys, ALT+9 and SHIFT+0. All four must be free again, so the window has to give up its old
  // keys when it takes the new ones.
  for (const HotKeySetting& passed : {HotKeySetting{kAlt, Qt::Key_0}, HotKeySetting{kAlt, Qt::Key_9},
                                      HotKeySetting{kShift, Qt::Key_0}, HotKeySetting{kCtrl, Qt::Key_9}}) {
    EXPECT_TRUE(Free(passed.modifiers, passed.key)) << passed.modifiers << "+" << passed.key;
  }
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(SettingsDialogTest, GoingBackToTheRowsOwnHotKeyClearsTheWarning) {
  MessageCatcher messages;
  OpenMainWindow(kAlt, Qt::Key_0, kShift, Qt::Key_0);
  Open();
  Choose("comboBox_5", "SHIFT");
  // Asserted, because the warning has to be there first for its disappearance to prove anything.
  ASSERT_EQ(Warning("label_11"), "已被“停止录制”使用");
  // The row is back at ALT+0, which the main window holds for this very hot key. It must not count
  // as taken.
  Choose("comboBox_5", "ALT");
  EXPECT_EQ(Warning("label_11"), "");
  EXPECT_FALSE(Free(kAlt, Qt::Key_0)) << "still held by the main window";
  ClickOk(dialog_.get());
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_0));
  EXPECT_TRUE(messages.Texts().isEmpty());
}

// The portal's stream tells no button state: the clicks option is greyed
// there, with the reason in its tool tip; the highlight stays.
TEST_F(SettingsDialogTest, ClicksAreNotOfferedThroughThePortal) {
  // Set before the dialog opens, so that the dialog finds the portal chosen. On a false result the
  // test is skipped.
  if (!SetScreenBackend(ScreenBackend::Portal)) GTEST_SKIP() << "no desktop portal on this system";
  Open();
  QCheckBox* clicks = Child<QCheckBox>("checkBox_showclicks");
  EXPECT_FALSE(clicks->isEnabled());
  EXPECT_EQ(clicks->toolTip(), "桌面门户不告知鼠标按键，无法显示点击");
  EXPECT_TRUE(Child<QCheckBox>("checkBox_highlightpointer")->isEnabled());
  dialog_->grab().save(ScreenshotPath("settings-general-portal.png"));
  // The backend is a setting of the whole process, so it is put back for the tests that follow.
  SetScreenBackend(ScreenBackend::Auto);
}

// Every page by one rule: its changes are stored by "确定" and by no other
// way of leaving; read back from the store afterwards.
TEST_F(SettingsDialogTest, EveryPageStoresOnlyOnOk) {
  // kOk is the only way that stores; the checks get the comparison with it as their argument.
  enum Leave { kOk, kEscape, kCloseButton, kCancel, kWindowClose };
  const std::pair<Leave, const char*> leaves[] = {
      {kOk, "确定"}, {kEscape, "Escape"}, {kCloseButton, "close button"}, {kCancel, "取消"}, {kWindowClose, "close request"}};
  // change works on the open dialog; check runs when that dialog is gone but the main window still
  // lives, so it can look at the store and at the hot keys in force.
  struct Page {
    const char* name;
    std::function<void()> change;
    std::function<void(bool stored)> check;
  };
  QTemporaryDir other_folder;
  const QString other_path = other_folder.path();
  const Page pages[] = {
      {"通用",
       [this] {
         Child<QCheckBox>("checkBox")->setChecked(true);
         Child<QCheckBox>("checkBox_2")->setChecked(false);
         Child<QCheckBox>("checkBox_highlightpointer")->setChecked(true);
         Child<QCheckBox>("checkBox_showclicks")->setChecked(true);
         Child<QRadioButton>("radioButton_2")->setChecked(true);
       },
       [](bool stored) {
         EXPECT_EQ(AppSettings::Instance().GetHighlightPointer(), stored);
         EXPECT_EQ(AppSettings::Instance().GetShowClicks(), stored);
         EXPECT_EQ(AppSettings::Instance().GetHideWhenRecord(), stored);
         // Inverted, because recording the pointer and hiding on close are on by default and the
         // change turns them off. The three checks above are for options that start switched off.
         EXPECT_EQ(AppSettings::Instance().GetRecordMouse(), !stored);
         EXPECT_EQ(AppSettings::Instance().GetHideWhenClose(), !stored);
       }},
      {"录制",
       [other_path, this] {
         Choose("comboBox", "60fps");
         Choose("comboBox_2", "320kbps");
         Choose("comboBox_3", "8000Hz");
         Child<QCheckBox>("checkBox_variableframerate")->setChecked(true);
         Child<QCheckBox>("checkBox_separatetracks")->setChecked(true);
         // The box is read-only for the user, but setText still works and spares this test the
         // folder dialog.
         Child<QLineEdit>("lineEdit")->setText(other_path);
       },
       [other_path, this](bool stored) {
         QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
         // Looks past AppSettings into the file. A missing key reads as 0.0 here, while the getter
         // below answers with its default of 25, so a default written without "确定" would be
         // noticed.
         EXPECT_EQ(store.value("/record/videoframerate").toDouble(), stored ? 60.0 : 0.0);
         EXPECT_EQ(AppSettings::Instance().GetVideoFrameRate(), stored ? 60.0 : 25.0);
         EXPECT_EQ(AppSettings::Instance().GetAudioBitrate(), stored ? 320u : 128u);
         EXPECT_EQ(AppSettings::Instance().GetAudioFrequency(), stored ? 8000u : 44100u);
         EXPECT_EQ(AppSettings::Instance().GetVariableFrameRate(), stored);
         EXPECT_EQ(AppSettings::Instance().GetSeparateTracks(), stored);
         // The path that the setup of the round wrote, not the Videos folder a fresh store would
         // give.
         EXPECT_EQ(AppSettings::Instance().GetFileSavePath(), stored ? other_path : folder_.path());
       }},
      {"水印",
       [this] {
         QTest::keyClicks(Child<QLineEdit>("lineEdit_textwatermark"), "mark");
         // Has to exist before the click: the click opens a modal dialog and returns only when
         // that has closed, so whatever operates the dialog must already be waiting.
         WhenModal<QFontDialog> font_user([](QFontDialog* dialog) {
           QFont font("DejaVu Serif");
           font.setPointSize(23);
           dialog->setCurrentFont(font);
           dialog->accept();
         });
         QTest::mouseClick(Child<QPushButton>("pushButton_3"), Qt::LeftButton);
         // A failed ASSERT leaves only this lambda; the loop below asks HasFatalFailure after each
         // change for that reason.
         ASSERT_TRUE(font_user.ran());
         WhenModal<QColorDialog> colour_user([](QColorDialog* dialog) {
           dialog->setCurrentColor(QColor("#12ab34"));
           dialog->accept();
         });
         QTest::mouseClick(Child<QPushButton>("pushButton_4"), Qt::LeftButton);
         ASSERT_TRUE(colour_user.ran());
       },
       [](bool stored) {
         QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
         EXPECT_EQ(AppSettings::Instance().GetWatermarkText(), stored ? "mark" : "");
         // The key itself must be missing unless "确定" was pressed; a stored copy of the default
         // font would fail here.
         EXPECT_EQ(store.contains("/watermark/font"), stored);
         EXPECT_EQ(AppSettings::Instance().GetWatermarkFont().pointSize() == 23, stored);
         EXPECT_EQ(AppSettings::Instance().GetWatermarkColor().name() == "#12ab34", stored);
       }},
      {"快捷键",
       [this] {
         Choose("comboBox_5", "CTRL");
         Choose("comboBox_6", "B");
         // Only the key of the stop row changes, so its SHIFT stays and the stored result is
         // SHIFT+Z.
         Choose("comboBox_8", "Z");
       },
       [](bool stored) {
         EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), stored ? kCtrl : kAlt,
                                stored ? Qt::Key_B : Qt::Key_9));
         EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kShift, stored ? Qt::Key_Z : Qt::Key_0));
         // With "确定" the window has moved from ALT+9 to CTRL+B, so CTRL+B is taken and ALT+9 free.
         // After any other way out it is the reverse.
         EXPECT_EQ(Free(kCtrl, Qt::Key_B), !stored) << "the main window holds what is stored";
         EXPECT_EQ(Free(kAlt, Qt::Key_9), stored);
       }},
  };
  MessageCatcher messages;
  // Four pages by five ways of leaving make twenty rounds, each with an emptied store, a new
  // window and a new dialog.
  for (const Page& page : pages) {
    for (const auto& leave : leaves) {
      SCOPED_TRACE(std::string(page.name) + ", " + leave.second);
      ClearStore();
      MainWindow* window = OpenMainWindow(kAlt, Qt::Key_9, kShift, Qt::Key_0);
      {
        // What OpenMainWindow stored is the state before the dialog.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
        // Removes the whole group, so its options read as defaults, which the page checks expect
        // when nothing is stored. The folder is the exception and is put back at once.
        store.remove("/general");
        store.setValue("/general/filesaveurl", folder_.path());
        // Writes the file before AppSettings is made to read it again on the next line, as in
        // ClearStore.
        store.sync();
        AppSettings::Instance().GetAudioBitrate();
      }
      // Watches the window from before the dialog opens, so a reload sent at any point of the
      // round is counted.
      EventCounter reloads(window, MediaFilesReloadEvent::kType);
      Open();
      page.change();
      if (HasFatalFailure()) return;
      switch (leave.first) {
        case kOk: ClickOk(dialog_.get()); break;
        case kEscape: QTest::keyClick(dialog_.get(), Qt::Key_Escape); break;
        case kCloseButton: ClickCloseButton(dialog_.get()); break;
        case kCancel: ClickCancel(dialog_.get()); break;
        // close() goes through the close event, as a request from the window manager does.
        case kWindowClose: dialog_->close(); break;
      }
      EXPECT_FALSE(dialog_->isVisible());
      // Destroyed before the check, so that anything stored as late as in the destructor would
      // show up as well.
      dialog_.reset();
      QTest::qWait(20);  // the reload event is posted
      page.check(leave.first == kOk);
      // Only the "录制" page changes the save folder, and only "确定" stores it: one reload in a
      // single round of the twenty, none in the others.
      EXPECT_EQ(reloads.count(), leave.first == kOk && std::string(page.name) == "录制" ? 1 : 0);
      // Gives the hot keys back before the next round builds its window.
      window_.reset();
    }
  }
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

// The dialog run as the main window runs it (modally, exec), the folder
// changed with "更改" or not, and left in each of three ways.
TEST_F(SettingsDialogTest, OnlyOkStoresAndAChangedFolderReloadsTheListOnce) {
  enum Leave { kOk, kCloseButton, kEscape, kWindowClose };
  // stored and reloads are kept apart because "确定" without a new folder stores the other changes
  // but must not reload the list.
  struct Case {
    const char* name;
    bool change_folder;
    Leave leave;
    bool stored;
    int reloads;
  };
  const Case cases[] = {
      {"changed, 确定", true, kOk, true, 1},
      {"changed, close button", true, kCloseButton, false, 0},
      {"changed, Escape", true, kEscape, false, 0},
      {"changed, close request", true, kWindowClose, false, 0},
      {"unchanged, 确定", false, kOk, true, 0},
  };
  QTemporaryDir new_folder;
  ASSERT_TRUE(new_folder.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStore();
    MainWindow* window = OpenMainWindow(kAlt, Qt::Key_9, kShift, Qt::Key_0);
    EventCounter reloads(window, MediaFilesReloadEvent::kType);
    SettingsDialog dialog;
    // Declared outside the callback, so that it outlives the call that fills it. It stays empty in
    // the case that leaves the folder alone, as no file dialog opens there.
    std::unique_ptr<WhenModal<QFileDialog>> chooser;
    // Prepared before exec(), which blocks until the dialog is closed. Everything in this callback
    // happens inside that call.
    WhenModal<SettingsDialog> user([&](SettingsDialog* d) {
      if (c.change_folder) {
        chooser = std::make_unique<WhenModal<QFileDialog>>([&](QFileDialog* files) {
          files->setDirectory(new_folder.path());
          // QFileDialog makes accept() protected, while QDialog has it public. The cast only gets
          // past the access check: the function is virtual, so QFileDialog's own version still
          // runs.
          static_cast<QDialog*>(files)->accept();  // as its "选择" button does
        });
        QTest::mouseClick(d->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
        // The click has returned, so the file dialog is already closed and its result can be
        // checked at once.
        EXPECT_TRUE(chooser->ran());
        EXPECT_EQ(d->findChild<QLineEdit*>("lineEdit")->text(), new_folder.path());
      }
      d->findChild<QCheckBox*>("checkBox")->setChecked(true);
      auto* rates = d->findChild<QComboBox*>("comboBox");
      rates->setCurrentIndex(rates->findText("60fps"));
      switch (c.leave) {
        case kOk: ClickOk(d); break;
        case kCloseButton: ClickCloseButton(d); break;
        case kEscape: QTest::keyClick(d, Qt::Key_Escape); break;
        case kWindowClose: d->close(); break;
      }
    });
    dialog.exec();
    // Stops here if the callback did not run, since the checks below would then describe a dialog
    // nobody used.
    ASSERT_TRUE(user.ran());
    QTest::qWait(100);  // the reload event is posted

    AppSettings& settings = AppSettings::Instance();
    // The new folder is expected only when it was both chosen and confirmed; in each other case
    // the path OpenMainWindow stored stays.
    const QString expected_folder =
        c.stored && c.change_folder ? new_folder.path() : folder_.path();
    EXPECT_EQ(settings.GetFileSavePath(), expected_folder);
    EXPECT_EQ(settings.GetHideWhenRecord(), c.stored);
    EXPECT_EQ(settings.GetVideoFrameRate(), c.stored ? 60.0 : 25.0);
    EXPECT_EQ(reloads.count(), c.reloads);
    window_.reset();
  }
}

TEST_F(SettingsDialogTest, OpenHandsTheFolderOverAsAFileUrl) {
  // Characters that a command line would split or interpret.
  const QString folder = folder_.path() + "/my \"clips\"; & more";
  // The folder is not created: the test is about the URL that is handed over, and the catcher
  // opens nothing.
  AppSettings::Instance().SetFileSavePath(folder);
  UrlCatcher catcher;
  // From here on file URLs go to the catcher's Open slot and not to the desktop.
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  Open();
  QTest::mouseClick(Child<QPushButton>("pushButton_2"), Qt::LeftButton);
  // Taken back before the first ASSERT, because a failing one returns from the test and the
  // handler would then refer to a destroyed catcher.
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(folder));
  // Turning the URL back into a path must give the same characters, so the quotes, spaces, ";" and
  // "&" are neither lost nor left encoded.
  EXPECT_EQ(catcher.urls[0].toLocalFile(), folder);
}

TEST_F(SettingsDialogTest, WatermarkTextStopsAtFortyCharacters) {
  Open();
  // Typed key by key, so the limit works during input: the first 40 characters stay and the last 5
  // are dropped.
  QTest::keyClicks(Child<QLineEdit>("lineEdit_textwatermark"), QString(45, 'w'));
  EXPECT_EQ(Child<QLineEdit>("lineEdit_textwatermark")->text(), QString(40, 'w'));
  ClickOk(dialog_.get());
  EXPECT_EQ(AppSettings::Instance().GetWatermarkText(), QString(40, 'w'));
}

TEST_F(SettingsDialogTest, FontAndColourChosenAreOfferedAgainAndStoredByOk) {
  AppSettings& settings = AppSettings::Instance();
  QFont stored_font("DejaVu Sans");
  stored_font.setPointSize(17);
  settings.SetWatermarkFont(stored_font);
  settings.SetWatermarkColor(QColor("#102030"));
  Open();

  // Cancelling comes first on purpose: it must leave no trace, so the second pass still finds 17
  // points and #102030 preselected. The other way round, the second pass would start from the
  // accepted choice.
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    int shown_size = 0;
    WhenModal<QFontDialog> font_user([&](QFontDialog* dialog) {
      shown_size = dialog->currentFont().pointSize();
      QFont font("DejaVu Serif");
      font.setPointSize(23);
      dialog->setCurrentFont(font);
      accept ? dialog->accept() : dialog->reject();
    });
    QTest::mouseClick(Child<QPushButton>("pushButton_3"), Qt::LeftButton);
    ASSERT_TRUE(font_user.ran());
    EXPECT_EQ(shown_size, 17) << "the stored font is preselected";
    // Holds in both passes: even an accepted font stays inside the dialog until "确定".
    EXPECT_EQ(settings.GetWatermarkFont().pointSize(), 17) << "stored only by 确定";

    QColor shown_colour;
    WhenModal<QColorDialog> colour_user([&](QColorDialog* dialog) {
      shown_colour = dialog->currentColor();
      dialog->setCurrentColor(QColor("#12ab34"));
      accept ? dialog->accept() : dialog->reject();
    });
    QTest::mouseClick(Child<QPushButton>("pushButton_4"), Qt::LeftButton);
    ASSERT_TRUE(colour_user.ran());
    EXPECT_EQ(shown_colour.name(), "#102030");
    // The same for the colour: accepted or not, the stored one is unchanged here.
    EXPECT_EQ(settings.GetWatermarkColor().name(), "#102030");
  }
  // The dialogs offer what was chosen, not yet stored.
  int shown_size = 0;
  WhenModal<QFontDialog> font_user([&](QFontDialog* dialog) {
    shown_size = dialog->currentFont().pointSize();
    dialog->reject();
  });
  QTest::mouseClick(Child<QPushButton>("pushButton_3"), Qt::LeftButton);
  // The store still says 17 points, so the 23 can only come from what the dialog remembers of the
  // accepted choice.
  EXPECT_EQ(shown_size, 23);
  QColor shown_colour;
  WhenModal<QColorDialog> colour_user([&](QColorDialog* dialog) {
    shown_colour = dialog->currentColor();
    dialog->reject();
  });
  QTest::mouseClick(Child<QPushButton>("pushButton_4"), Qt::LeftButton);
  EXPECT_EQ(shown_colour.name(), "#12ab34");
  // The last font and colour dialogs were cancelled, which must not undo the earlier choice: 23
  // points and #12ab34 are what gets stored.
  ClickOk(dialog_.get());
  EXPECT_EQ(settings.GetWatermarkFont().pointSize(), 23);
  EXPECT_EQ(settings.GetWatermarkColor().name(), "#12ab34");
}



TEST_F(SettingsDialogTest, ClickedPagesShowAndLookAsDesigned) {
  AppSettings& settings = AppSettings::Instance();
  // A fixed folder and text, so that the pictures don't depend on the user's home folder or on a
  // random temporary path.
  settings.SetFileSavePath("/srv/recordings");
  settings.SetWatermarkText("Quillon");
  Open();
  auto* list = Child<QListView>("listView");
  auto* pages = Child<QStackedWidget>("stackedWidget");
  struct Page {
    const char* object_name;
    const char* picture;
  };
  // In the order of the list's rows. The object names don't follow it: the third row shows page_5,
  // the fourth page_3.
  const Page expected[] = {{"page", "settings-general"},
                           {"page_2", "settings-record"},
                           {"page_5", "settings-watermark"},
                           {"page_3", "settings-hotkeys"},
                           {"page_4", "settings-about"}};
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(expected[row].object_name);
    const QRect item = list->visualRect(list->model()->index(row, 0));
    EXPECT_EQ(item.height(), 40);
    // A list view takes its mouse events on the viewport, and visualRect gives viewport
    // coordinates, so the click is sent there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(pages->currentWidget()->objectName(), expected[row].object_name);
    // Gives the event loop time to repaint before the picture is taken.
    QTest::qWait(50);
    const QImage picture = dialog_->grab().toImage();
    // The chosen entry takes the page's grey; the others keep the list's.
    const QPoint list_origin = list->viewport()->mapTo(dialog_.get(), QPoint(0, 0));
    for (int other = 0; other < 5; ++other) {
      const QRect rect = list->visualRect(list->model()->index(other, 0));
      // Three pixels in from the item's corner, to meet the background and not the text. The
      // offset of the viewport turns the item's position into one in the picture of the dialog.
      const QColor colour = picture.pixelColor(list_origin + rect.topLeft() + QPoint(3, 3));
      EXPECT_EQ(colour, other == row ? QColor(245, 245, 245) : QColor(226, 226, 226)) << other;
    }
    EXPECT_LOOKS_LIKE_REFERENCE(picture, expected[row].picture);
  }

  // Keys move the list's current entry but do not switch pages.
  QTest::keyClick(list, Qt::Key_Up);
  // The loop ended on row 4, so one step up is row 3, while the page of row 4 stays. A page is
  // switched by a click, not by the current entry.
  EXPECT_EQ(list->currentIndex().row(), 3);
  EXPECT_EQ(pages->currentWidget()->objectName(), "page_4");
}

#include "test_settingsdialog.moc"

// A step of test_quillonapp's save-folder test, in a process of its own
// (skipped otherwise): in the store under QUILLON_SETTINGS_STORE, the user
// chooses QUILLON_CHOSEN_FOLDER through the dialog's folder button and
// closes the dialog.
TEST(SettingsDialogStep, ChooseTheSaveFolderAndClose) {
  // Read first, so that in an ordinary run the test skips before it has touched any setting. It
  // doesn't use the fixture, whose SetUp would empty the store.
  const QString folder = qEnvironmentVariable("QUILLON_CHOSEN_FOLDER");
  if (folder.isEmpty()) GTEST_SKIP() << "a step of test_quillonapp";
  // Must come before Init: setPath does not affect QSettings objects that already exist.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("QUILLON_SETTINGS_STORE"));
  ASSERT_TRUE(AppSettings::Instance().Init());
  SettingsDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  WhenModal<QFileDialog> chooser([&](QFileDialog* files) {
    // The dialog opens at the Videos folder (which need not exist) with its
    // name in the name box: the user types the folder there and presses
    // "选择".
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // The name box is found by the object name inside Qt's own file dialog, so this works only
    // with that dialog and not with a native one of the desktop.
    name->setText(folder);
    static_cast<QDialog*>(files)->accept();
  });
  auto* choose = dialog.findChild<QPushButton*>("pushButton");
  ASSERT_NE(choose, nullptr);
  QTest::mouseClick(choose, Qt::LeftButton);
  ASSERT_TRUE(chooser.ran());
  // Checked before "确定", so a path the file dialog did not take over fails here and is not stored.
  ASSERT_EQ(dialog.findChild<QLineEdit*>("lineEdit")->text(), folder);
  auto* ok = dialog.findChild<QPushButton*>("pushButton_ok");
  ASSERT_NE(ok, nullptr);
  // This click writes the chosen folder to the store, where the process that started the step can
  // read it.
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
}
