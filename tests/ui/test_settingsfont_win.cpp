// The watermark font of the settings dialog in the Windows program, under
// Wine as on Windows: "修改字体" opens the system's font dialog (a user here
// answers it from a timer, as a person would: choosing a face and a size in
// its boxes and pressing its buttons), the stored font is preselected, a
// cancelled dialog changes nothing, and only "确定" stores the font chosen.
//
// Qt's own font dialog must not be what opens: in this Qt it reads a null
// pointer where the system GUI font "MS Shell Dlg 2" has no face (Wine
// without its Tahoma), which is the case that is printed first.

#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#include <dlgs.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

#include "core/appsettings.h"
#include "settingsdialog.h"

namespace {

// Removes every stored value, as on a machine where the program never ran.
void ClearStore() {
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
  store.clear();
  store.sync();
  AppSettings::Instance().Init();  // the registry key was removed under the program's store: reopen
}

QString ItemText(HWND dialog, int id) {
  wchar_t text[LF_FACESIZE + 16] = {};
  GetDlgItemTextW(dialog, id, text, static_cast<int>(std::size(text)));
  return QString::fromWCharArray(text);
}

// The font dialog this thread shows: a dialog window with the face box.
HWND ShownFontDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(window, name, static_cast<int>(std::size(name)));
        if (wcscmp(name, L"#32770") != 0 || !IsWindowVisible(window) || !GetDlgItem(window, cmb1)) return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// A picture of the dialog in $QUILLON_SCREENSHOT_DIR, when that is set.
void SavePicture(HWND dialog, const QString& name) {
  const QString dir = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  RECT box{};
  GetWindowRect(dialog, &box);
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  QGuiApplication::primaryScreen()
      ->grabWindow(0, box.left, box.top, box.right - box.left, box.bottom - box.top)
      .save(QDir(dir).filePath(name + ".png"));
}

// What the user saw when the dialog came up.
struct Shown {
  QString face;
  QString style;
  QString size;
};

// Answers the next font dialog of this thread with `action`, once it shows;
// gives up after 20 s (seen() stays false, and the test fails on it).
class FontDialogUser {
 public:
  explicit FontDialogUser(std::function<void(HWND)> action) : action_(std::move(action)) {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (clock_.elapsed() > 20000) {
        timer_.stop();
        return;
      }
      HWND dialog = ShownFontDialog();
      if (!dialog) return;
      timer_.stop();
      seen_ = true;
      shown_ = {ItemText(dialog, cmb1), ItemText(dialog, cmb2), ItemText(dialog, cmb3)};
      SavePicture(dialog, "settings-font-" + shown_.face + "-" + shown_.size);
      action_(dialog);
    });
    timer_.start(50);
  }
  bool seen() const { return seen_; }
  const Shown& shown() const { return shown_; }

 private:
  std::function<void(HWND)> action_;
  QTimer timer_;
  QElapsedTimer clock_;
  bool seen_ = false;
  Shown shown_;
};

void Cancel(HWND dialog) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

// Picks an entry of one of the dialog's lists, as a user's click does.
void Pick(HWND dialog, int id, const wchar_t* entry) {
  HWND list = GetDlgItem(dialog, id);
  const LRESULT index = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry));
  EXPECT_NE(index, CB_ERR) << "the dialog offers no " << QString::fromWCharArray(entry).toStdString();
  SendMessageW(list, CB_SETCURSEL, index, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

// Picks a face and a style, types a size, as a user does, then "OK".
void Choose(HWND dialog, const wchar_t* face, const wchar_t* style, const wchar_t* size) {
  Pick(dialog, cmb1, face);
  Pick(dialog, cmb2, style);
  SetDlgItemTextW(dialog, cmb3, size);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

class SettingsFontTest : public testing::Test {
 protected:
  void SetUp() override {
    ClearStore();
    const QString gui_family = QApplication::font().family();
    std::fprintf(stderr, "the GUI font family '%s' has %d styles in Qt's font database here\n",
                 gui_family.toUtf8().constData(), QFontDatabase().styles(gui_family).size());
  }

  void TearDown() override {
    dialog_.reset();
    ClearStore();
  }

  void Open() {
    dialog_ = std::make_unique<SettingsDialog>();
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    auto* pages = dialog_->findChild<QStackedWidget*>("stackedWidget");
    fontButton_ = dialog_->findChild<QPushButton*>("pushButton_3");
    ASSERT_NE(pages, nullptr);
    ASSERT_NE(fontButton_, nullptr);
    QWidget* page = fontButton_;
    while (page->parentWidget() != pages) page = page->parentWidget();
    pages->setCurrentWidget(page);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fontButton_->isVisible(); }, 5000));
  }

  // "修改字体", answered by `user`, which must have seen the dialog.
  void ChangeFont(const FontDialogUser& user) {
    QTest::mouseClick(fontButton_, Qt::LeftButton);
    ASSERT_TRUE(user.seen()) << "no font dialog showed within 20 s";
    EXPECT_FALSE(ShownFontDialog()) << "the font dialog is still open";
  }

  void ClickOk() {
    auto* button = dialog_->findChild<QPushButton*>("pushButton_ok");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::unique_ptr<SettingsDialog> dialog_;
  QPushButton* fontButton_ = nullptr;
};

// No watermark font stored: the dialog opens on its own start (where Qt's
// dialog read the null pointer) and is cancelled.
TEST_F(SettingsFontTest, OpensWithNoStoredFontAndCancelStoresNothing) {
  Open();
  FontDialogUser user(Cancel);
  ChangeFont(user);
  ClickOk();
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
  EXPECT_FALSE(store.contains("/watermark/font"));
}

TEST_F(SettingsFontTest, StoredFontIsPreselectedAndOnlyOkStoresTheChoice) {
  QFont stored("DejaVu Sans");
  stored.setPointSize(17);
  AppSettings::Instance().SetWatermarkFont(stored);
  Open();

  const struct {
    const char* name;
    std::function<void(HWND)> answer;
  } answers[] = {
      {"cancelled", Cancel},
      {"chosen", [](HWND dialog) { Choose(dialog, L"DejaVu Serif", L"Bold Italic", L"23"); }},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    FontDialogUser user(answer.answer);
    ChangeFont(user);
    EXPECT_EQ(user.shown().face.toStdString(), "DejaVu Sans") << "the stored font is preselected";
    EXPECT_EQ(user.shown().style.toStdString(), "Regular");
    EXPECT_EQ(user.shown().size.toStdString(), "17");
    EXPECT_EQ(AppSettings::Instance().GetWatermarkFont().family().toStdString(), "DejaVu Sans")
        << "stored only by 确定";
  }
  // The dialog offers what was chosen, not yet stored.
  FontDialogUser again(Cancel);
  ChangeFont(again);
  EXPECT_EQ(again.shown().face.toStdString(), "DejaVu Serif");
  EXPECT_EQ(again.shown().style.toStdString(), "Bold Italic");
  EXPECT_EQ(again.shown().size.toStdString(), "23");
  ClickOk();

  // Read back as a new start of the program reads it.
  QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Brindle", "quillon");
  QFont read;
  ASSERT_TRUE(read.fromString(store.value("/watermark/font").toString()));
  EXPECT_EQ(read.family().toStdString(), "DejaVu Serif");
  EXPECT_EQ(read.pointSize(), 23);
  EXPECT_TRUE(read.italic());
  EXPECT_EQ(read.weight(), QFont::Bold);
}

}  // namespace
