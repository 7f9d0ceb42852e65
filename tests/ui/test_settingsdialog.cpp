// The settings dialog on the test desktop: what it shows for the stored
// settings, what it stores and when (close button, Escape, at once for hot
// keys, font and colour), the hot-key registration test against a main
// window that holds both hot keys, the save folder and the main window's
// reload, and screenshots of every page.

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
#include "core/appsettings.h"
#include "customtitlebar.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "messagecatcher.h"
#include "referencepicture.h"
#include "settingsdialog.h"
#include "uitesthelpers.h"

namespace {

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
  const QKeySequence sequence(modifiers | key);
  if (!GlobalHotKey::RegisterShortcut(sequence)) return false;
  GlobalHotKey::UnregisterShortcut(sequence);
  return true;
}

bool SameHotKey(const HotKeySetting& actual, int modifiers, int key) {
  return actual.modifiers == modifiers && actual.key == key;
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* target, QEvent::Type type) : type_(type) { target->installEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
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
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class SettingsDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(folder_.isValid());
    ClearStore();
  }

  void TearDown() override {
    dialog_.reset();
    window_.reset();
  }

  // A main window holding the two hot keys (and receiving the reload).
  MainWindow* OpenMainWindow(int start_modifiers, int start_key, int stop_modifiers, int stop_key) {
    AppSettings& settings = AppSettings::Instance();
    settings.SetFileSavePath(folder_.path());
    settings.SetRecordAudio(3);
    settings.SetStartPauseHotKey(start_modifiers, start_key);
    settings.SetStopHotKey(stop_modifiers, stop_key);
    window_ = std::make_unique<MainWindow>();
    return window_.get();
  }

  SettingsDialog* Open() {
    dialog_ = std::make_unique<SettingsDialog>();
    dialog_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    return dialog_.get();
  }

  template <typename T>
  T* Child(const char* name) const {
    T* child = dialog_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  QString Shown(const char* combo) const { return Child<QComboBox>(combo)->currentText(); }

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
  EXPECT_EQ(pages, QStringList({"通用", "录制", "水印", "快捷键", "关于"}));
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_EQ(Child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), "page");

  EXPECT_FALSE(Child<QCheckBox>("checkBox")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>("checkBox_2")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>("checkBox_recordbar")->isChecked()) << "the recording bar is on by default";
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
  EXPECT_LE(variable_rate->geometry().right(), variable_rate->parentWidget()->width());
  EXPECT_EQ(Shown("comboBox_5"), "ALT");
  EXPECT_EQ(Shown("comboBox_6"), "9");
  EXPECT_EQ(Shown("comboBox_7"), "SHIFT");
  EXPECT_EQ(Shown("comboBox_8"), "0");
  EXPECT_EQ(Child<QLineEdit>("lineEdit")->text(),
            QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
  EXPECT_TRUE(Child<QLineEdit>("lineEdit")->isReadOnly());
  EXPECT_EQ(Child<QLineEdit>("lineEdit_textwatermark")->text(), "");
  EXPECT_EQ(Child<QLabel>("label_version")->text(), "1.0.0.062600");
  EXPECT_TRUE(Child<QLabel>("label_13")->text().startsWith("邮箱:     "));
  EXPECT_EQ(Child<QLabel>("label_11")->text(), "");
  EXPECT_EQ(Child<QLabel>("label_12")->text(), "");
}

TEST_F(SettingsDialogTest, StoredRatesSelectTheirItemsAndUnknownOnesFallBackToTheFirst) {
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
    ClickCloseButton(dialog_.get());
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(settings.GetVideoFrameRate(), c.fps_after_close);
    EXPECT_EQ(settings.GetAudioBitrate(), c.kbps_after_close);
    EXPECT_EQ(settings.GetAudioFrequency(), c.hz_after_close);
  }
}

TEST_F(SettingsDialogTest, CloseButtonStoresEveryChangeAndReopeningShowsIt) {
  Open();
  Child<QCheckBox>("checkBox")->setChecked(true);
  Child<QCheckBox>("checkBox_2")->setChecked(false);
  Child<QCheckBox>("checkBox_recordbar")->setChecked(false);
  QTest::mouseClick(Child<QRadioButton>("radioButton_2"), Qt::LeftButton);
  Choose("comboBox", "23.976fps");
  Choose("comboBox_2", "256kbps");
  Choose("comboBox_3", "22050Hz");
  Child<QCheckBox>("checkBox_variableframerate")->setChecked(true);
  Choose("comboBox_countdown", "3 秒");
  QTest::keyClicks(Child<QLineEdit>("lineEdit_textwatermark"), "Quillon 2");
  // A key item stores the code of its character at once.
  Choose("comboBox_6", "A");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, 65));
  Choose("comboBox_7", "CTRL");
  ClickCloseButton(dialog_.get());

  AppSettings& settings = AppSettings::Instance();
  EXPECT_TRUE(settings.GetHideWhenRecord());
  EXPECT_FALSE(settings.GetRecordMouse());
  EXPECT_FALSE(settings.GetShowRecordingBar());
  EXPECT_FALSE(settings.GetHideWhenClose());
  EXPECT_EQ(settings.GetVideoFrameRate(), 23.976);
  EXPECT_EQ(settings.GetAudioBitrate(), 256u);
  EXPECT_EQ(settings.GetAudioFrequency(), 22050u);
  EXPECT_TRUE(settings.GetVariableFrameRate());
  EXPECT_EQ(settings.GetCountdownSeconds(), 3);
  EXPECT_EQ(settings.GetWatermarkText(), "Quillon 2");
  EXPECT_TRUE(SameHotKey(settings.GetStartPauseHotKey(), kAlt, Qt::Key_A));
  EXPECT_TRUE(SameHotKey(settings.GetStopHotKey(), kCtrl, Qt::Key_0));

  Open();
  EXPECT_TRUE(Child<QCheckBox>("checkBox")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("checkBox_2")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("checkBox_recordbar")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>("radioButton_2")->isChecked());
  EXPECT_EQ(Shown("comboBox"), "23.976fps");
  EXPECT_EQ(Shown("comboBox_2"), "256kbps");
  EXPECT_EQ(Shown("comboBox_3"), "22050Hz");
  EXPECT_TRUE(Child<QCheckBox>("checkBox_variableframerate")->isChecked());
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
  AppSettings::Instance().SetStartPauseHotKey(0, Qt::Key_5);
  AppSettings::Instance().SetStopHotKey(kShift, Qt::Key_unknown);
  Open();
  EXPECT_EQ(Shown("comboBox_5"), "ALT");
  EXPECT_EQ(Shown("comboBox_6"), "9");
  EXPECT_EQ(Shown("comboBox_7"), "SHIFT");
  EXPECT_EQ(Shown("comboBox_8"), "0");
}

TEST_F(SettingsDialogTest, CombinationHeldByTheOtherHotKeyIsRefusedAndNeverStored) {
  MessageCatcher messages;
  OpenMainWindow(kAlt, Qt::Key_0, kShift, Qt::Key_0);
  Open();
  Choose("comboBox_5", "SHIFT");
  EXPECT_EQ(Child<QLabel>("label_11")->text(), "热键无效");
  EXPECT_EQ(Child<QLabel>("label_12")->text(), "");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_0));
  EXPECT_FALSE(Free(kAlt, Qt::Key_0)) << "the old hot key stays in force";

  // Leaving with the close button keeps the hot key in force too: a refused
  // combination stored here would clash with the stop hot key.
  ClickCloseButton(dialog_.get());
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_0));
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kShift, Qt::Key_0));
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(SettingsDialogTest, FreeCombinationIsStoredAndRegisteredAtOnce) {
  MessageCatcher messages;
  OpenMainWindow(kAlt, Qt::Key_0, kShift, Qt::Key_0);
  Open();
  Choose("comboBox_5", "SHIFT");
  ASSERT_EQ(Child<QLabel>("label_11")->text(), "热键无效");

  // Each combination that passes on the way is stored and taken over by the
  // main window in turn: CTRL+0, then CTRL+B.
  Choose("comboBox_5", "CTRL");
  EXPECT_EQ(Child<QLabel>("label_11")->text(), "");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kCtrl, Qt::Key_0));
  EXPECT_FALSE(Free(kCtrl, Qt::Key_0)) << "the main window holds the new hot key";
  EXPECT_TRUE(Free(kAlt, Qt::Key_0)) << "and has let the old one go";

  Choose("comboBox_6", "B");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kCtrl, Qt::Key_B));
  EXPECT_FALSE(Free(kCtrl, Qt::Key_B));
  EXPECT_TRUE(Free(kCtrl, Qt::Key_0));
  EXPECT_FALSE(Free(kShift, Qt::Key_0)) << "the stop hot key is registered again too";

  Choose("comboBox_8", "Z");
  EXPECT_EQ(Child<QLabel>("label_12")->text(), "");
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStopHotKey(), kShift, Qt::Key_Z));
  EXPECT_FALSE(Free(kShift, Qt::Key_Z));
  EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join("|").toStdString();
}

TEST_F(SettingsDialogTest, GoingBackToTheRowsOwnHotKeyClearsTheWarning) {
  MessageCatcher messages;
  OpenMainWindow(kAlt, Qt::Key_0, kShift, Qt::Key_0);
  Open();
  Choose("comboBox_5", "SHIFT");
  ASSERT_EQ(Child<QLabel>("label_11")->text(), "热键无效");
  Choose("comboBox_5", "ALT");
  EXPECT_EQ(Child<QLabel>("label_11")->text(), "");
  EXPECT_FALSE(Free(kAlt, Qt::Key_0)) << "still held by the main window";
  ClickCloseButton(dialog_.get());
  EXPECT_TRUE(SameHotKey(AppSettings::Instance().GetStartPauseHotKey(), kAlt, Qt::Key_0));
  EXPECT_TRUE(messages.Texts().isEmpty());
}

// The dialog run as the main window runs it (modally, exec), the folder
// changed with "更改" or not, and left in each of three ways.
TEST_F(SettingsDialogTest, OnlyTheCloseButtonStoresAndAChangedFolderReloadsTheListOnce) {
  enum Leave { kCloseButton, kEscape, kWindowClose };
  struct Case {
    const char* name;
    bool change_folder;
    Leave leave;
    bool stored;
    int reloads;
  };
  const Case cases[] = {
      {"changed, close button", true, kCloseButton, true, 1},
      {"changed, Escape", true, kEscape, false, 0},
      {"changed, close request", true, kWindowClose, false, 0},
      {"unchanged, close button", false, kCloseButton, true, 0},
  };
  QTemporaryDir new_folder;
  ASSERT_TRUE(new_folder.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStore();
    MainWindow* window = OpenMainWindow(kAlt, Qt::Key_9, kShift, Qt::Key_0);
    EventCounter reloads(window, MediaFilesReloadEvent::kType);
    SettingsDialog dialog;
    std::unique_ptr<WhenModal<QFileDialog>> chooser;
    WhenModal<SettingsDialog> user([&](SettingsDialog* d) {
      if (c.change_folder) {
        chooser = std::make_unique<WhenModal<QFileDialog>>([&](QFileDialog* files) {
          files->setDirectory(new_folder.path());
          static_cast<QDialog*>(files)->accept();  // as its "选择" button does
        });
        QTest::mouseClick(d->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
        EXPECT_TRUE(chooser->ran());
        EXPECT_EQ(d->findChild<QLineEdit*>("lineEdit")->text(), new_folder.path());
      }
      d->findChild<QCheckBox*>("checkBox")->setChecked(true);
      auto* rates = d->findChild<QComboBox*>("comboBox");
      rates->setCurrentIndex(rates->findText("60fps"));
      switch (c.leave) {
        case kCloseButton: ClickCloseButton(d); break;
        case kEscape: QTest::keyClick(d, Qt::Key_Escape); break;
        case kWindowClose: d->close(); break;
      }
    });
    dialog.exec();
    ASSERT_TRUE(user.ran());
    QTest::qWait(100);  // the reload event is posted

    AppSettings& settings = AppSettings::Instance();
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
  AppSettings::Instance().SetFileSavePath(folder);
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  Open();
  QTest::mouseClick(Child<QPushButton>("pushButton_2"), Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(folder));
  EXPECT_EQ(catcher.urls[0].toLocalFile(), folder);
}

TEST_F(SettingsDialogTest, WatermarkTextStopsAtFortyCharacters) {
  Open();
  QTest::keyClicks(Child<QLineEdit>("lineEdit_textwatermark"), QString(45, 'w'));
  EXPECT_EQ(Child<QLineEdit>("lineEdit_textwatermark")->text(), QString(40, 'w'));
  ClickCloseButton(dialog_.get());
  EXPECT_EQ(AppSettings::Instance().GetWatermarkText(), QString(40, 'w'));
}

TEST_F(SettingsDialogTest, FontAndColourAreStoredWhenChosenAndCancelChangesNothing) {
  AppSettings& settings = AppSettings::Instance();
  QFont stored_font("DejaVu Sans");
  stored_font.setPointSize(17);
  settings.SetWatermarkFont(stored_font);
  settings.SetWatermarkColor(QColor("#102030"));
  Open();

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
    EXPECT_EQ(settings.GetWatermarkFont().pointSize(), accept ? 23 : 17);

    QColor shown_colour;
    WhenModal<QColorDialog> colour_user([&](QColorDialog* dialog) {
      shown_colour = dialog->currentColor();
      dialog->setCurrentColor(QColor("#12ab34"));
      accept ? dialog->accept() : dialog->reject();
    });
    QTest::mouseClick(Child<QPushButton>("pushButton_4"), Qt::LeftButton);
    ASSERT_TRUE(colour_user.ran());
    EXPECT_EQ(shown_colour.name(), "#102030");
    EXPECT_EQ(settings.GetWatermarkColor().name(), accept ? "#12ab34" : "#102030");
    if (accept) break;
  }
  // Both were stored without the dialog being closed.
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(SettingsDialogTest, ClickedPagesShowAndLookAsDesigned) {
  AppSettings& settings = AppSettings::Instance();
  settings.SetFileSavePath("/srv/recordings");
  settings.SetWatermarkText("Quillon");
  Open();
  auto* list = Child<QListView>("listView");
  auto* pages = Child<QStackedWidget>("stackedWidget");
  struct Page {
    const char* object_name;
    const char* picture;
  };
  const Page expected[] = {{"page", "settings-general"},
                           {"page_2", "settings-record"},
                           {"page_5", "settings-watermark"},
                           {"page_3", "settings-hotkeys"},
                           {"page_4", "settings-about"}};
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(expected[row].object_name);
    const QRect item = list->visualRect(list->model()->index(row, 0));
    EXPECT_EQ(item.height(), 40);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(pages->currentWidget()->objectName(), expected[row].object_name);
    QTest::qWait(50);
    const QImage picture = dialog_->grab().toImage();
    // The chosen entry takes the page's grey; the others keep the list's.
    const QPoint list_origin = list->viewport()->mapTo(dialog_.get(), QPoint(0, 0));
    for (int other = 0; other < 5; ++other) {
      const QRect rect = list->visualRect(list->model()->index(other, 0));
      const QColor colour = picture.pixelColor(list_origin + rect.topLeft() + QPoint(3, 3));
      EXPECT_EQ(colour, other == row ? QColor(245, 245, 245) : QColor(226, 226, 226)) << other;
    }
    EXPECT_LOOKS_LIKE_REFERENCE(picture, expected[row].picture);
  }

  // Keys move the list's current entry but do not switch pages.
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentIndex().row(), 3);
  EXPECT_EQ(pages->currentWidget()->objectName(), "page_4");
}

#include "test_settingsdialog.moc"

// A step of test_quillonapp's save-folder test, in a process of its own
// (skipped otherwise): in the store under QUILLON_SETTINGS_STORE, the user
// chooses QUILLON_CHOSEN_FOLDER through the dialog's folder button and
// closes the dialog.
TEST(SettingsDialogStep, ChooseTheSaveFolderAndClose) {
  const QString folder = qEnvironmentVariable("QUILLON_CHOSEN_FOLDER");
  if (folder.isEmpty()) GTEST_SKIP() << "a step of test_quillonapp";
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
    name->setText(folder);
    static_cast<QDialog*>(files)->accept();
  });
  auto* choose = dialog.findChild<QPushButton*>("pushButton");
  ASSERT_NE(choose, nullptr);
  QTest::mouseClick(choose, Qt::LeftButton);
  ASSERT_TRUE(chooser.ran());
  ASSERT_EQ(dialog.findChild<QLineEdit*>("lineEdit")->text(), folder);
  auto* close = dialog.findChild<QPushButton*>("ButtonClose");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
}
