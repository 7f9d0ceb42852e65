// The program's two languages: the English translation has every text of
// the sources, finished (the sources' texts against the .ts the build
// compiles, and the compiled .qm in the resources against the .ts); and in
// Chinese and in English every label, button and combo-box item of every
// window, page and dialog fits its widget, every message fits the message
// box, and every combo box's list shows its longest item whole. Leaves a
// picture of each window, page, dialog and menu in both languages in
// $QUILLON_SCREENSHOT_DIR when that is set.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTranslator>
#include <QXmlStreamReader>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/uilanguage.h"
#include "core/appsettings.h"
#include "helpdialog.h"
#include "mainwindow.h"
#include "messagedialog.h"
#include "monitorpreviewdialog.h"
#include "regionrecorddialog.h"
#include "settingsdialog.h"
#include "shadowmenu.h"
#include "uitesthelpers.h"
#include "windowchooserdialog.h"

namespace {

// One entry of a .ts file. ReadTs fills it, the translation tests look texts up by context, source
// and comment, and Keys compares by context and source.
struct Message {
  QString context;
  QString source;
  QString comment;
  QString translation;
  QString type;  // "" when finished; "unfinished", "vanished", "obsolete"
};

// The messages of a Qt Linguist file.
std::vector<Message> ReadTs(QIODevice* device) {
  // A single forward pass over the XML: the current context and the message being built are
  // carried from element to element. A parse error also ends the loop, and the messages read up to
  // there are returned.
  std::vector<Message> messages;
  QXmlStreamReader xml(device);
  QString context;
  Message message;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    // Emptying the name at each new context lets the next name element set it; the isEmpty() test
    // below then ignores further name elements until another context starts.
    if (xml.name() == QLatin1String("context")) context.clear();
    if (xml.name() == QLatin1String("name") && context.isEmpty()) context = xml.readElementText();
    // Starting from a fresh Message keeps the comment of one entry from leaking into a following
    // entry that has none.
    if (xml.name() == QLatin1String("message")) message = Message{context, {}, {}, {}, {}};
    if (xml.name() == QLatin1String("source")) message.source = xml.readElementText();
    if (xml.name() == QLatin1String("comment")) message.comment = xml.readElementText();
    if (xml.name() == QLatin1String("translation")) {
      // The attribute has to be read before the text, because readElementText() moves the reader
      // on to the end tag, which carries no attributes.
      message.type = xml.attributes().value("type").toString();
      message.translation = xml.readElementText();
      // The translation element completes an entry, so source and comment must stand before it in
      // the file; an entry without a translation element is not returned.
      messages.push_back(message);
    }
  }
  return messages;
}

// An unreadable resource gives an empty list, the same as a file without messages;
// HasEveryTextFinished turns that into a failure.
std::vector<Message> ShippedTs() {
  QFile file(":/test/quillon_en.ts");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return ReadTs(&file);
}


TEST(EnglishTranslation, HasEveryTextFinished) {
  const std::vector<Message> messages = ShippedTs();
  ASSERT_FALSE(messages.empty()) << "no translation file in the test's resources";
  for (const Message& m : messages) {
    // Any type fails here, so an entry marked "vanished" has to leave the file even if its text is
    // complete, although Keys would skip it. The trim makes a translation of blanks count as
    // missing.
    EXPECT_TRUE(m.type.isEmpty() && !m.translation.trimmed().isEmpty())
        << m.context.toStdString() << " \"" << m.source.toStdString() << "\": " << m.type.toStdString()
        << " \"" << m.translation.toStdString() << "\"";
  }
}

TEST(EnglishTranslation, CompiledIntoTheResourcesWithEveryText) {
  QTranslator english;
  ASSERT_TRUE(english.load(":/translations/quillon_en.qm"));
  for (const Message& m : ShippedTs()) {
    const QByteArray comment = m.comment.toUtf8();
    // The comment is part of the lookup key, so two entries with the same source text and
    // different comments are checked separately; an entry without one is looked up with a null
    // pointer.
    EXPECT_EQ(english.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData(),
                                m.comment.isEmpty() ? nullptr : comment.constData()),
              m.translation)
        << m.context.toStdString() << " \"" << m.source.toStdString() << "\"";
  }
  // One known text shows that Qt's own Chinese catalogue is in the resources too. The Chinese runs
  // of TranslatedWindowsTest install this file and could not start without it.
  QTranslator qt;
  ASSERT_TRUE(qt.load(":/translations/qtbase_zh_CN.qm"));
  EXPECT_EQ(qt.translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
}

#ifndef _WIN32
std::set<std::pair<QString, QString>> Keys(const std::vector<Message>& messages) {
  std::set<std::pair<QString, QString>> keys;
  for (const Message& m : messages) {
    // Vanished and obsolete entries are texts lupdate no longer found in the sources, so they must
    // not count as texts of the program. Unfinished ones stay in, since a file newly made by
    // lupdate has no finished translations. The comment is not in the key: entries that differ in
    // it alone become one.
    if (m.type != "vanished" && m.type != "obsolete") keys.insert({m.context, m.source});
  }
  return keys;
}

// lupdate over the sources as they are now (scripts/update-translations.sh
// into a new file) finds the texts of the .ts, no more (a new tr() text is
// missing from the translation) and no fewer.
TEST(EnglishTranslation, HasTheTextsOfTheSources) {
  QTemporaryDir dir;
  const QString ts = dir.filePath("now_en.ts");
  QProcess lupdate;
  // With the channels merged, readAll() in the exit code check also shows what the script wrote to
  // standard error.
  lupdate.setProcessChannelMode(QProcess::MergedChannels);
  lupdate.setWorkingDirectory(QUILLON_SOURCE_DIR);
  lupdate.start(QUILLON_SOURCE_DIR "/scripts/update-translations.sh", {ts});
  ASSERT_TRUE(lupdate.waitForFinished(60000)) << "lupdate did not end within 60 s";
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();
  QFile file(ts);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto now = Keys(ReadTs(&file));
  const auto shipped = Keys(ShippedTs());
  ASSERT_FALSE(now.empty());
  // Two loops instead of one comparison of the sets, so that a failure names the very text that
  // was added or dropped.
  for (const auto& key : now) {
    EXPECT_TRUE(shipped.count(key)) << "not in the translation: " << key.first.toStdString() << " \""
                                    << key.second.toStdString() << "\"";
  }
  for (const auto& key : shipped) {
    EXPECT_TRUE(now.count(key)) << "no longer in the sources: " << key.first.toStdString() << " \""
                                << key.second.toStdString() << "\"";
  }
}
#endif

// The locale is passed in, so the result does not depend on the machine's own. When following the
// system, the locale decides: zh_HK gives Chinese, ja_JP does not. An explicit choice overrides
// it: Chinese under en_US is true, English under zh_CN is false.
TEST(UiLanguage, FollowsTheChoiceOrTheSystem) {
  struct Case {
    UiLanguage choice;
    const char* locale;
    bool chinese;
  } cases[] = {
      {FollowSystem, "zh_CN", true}, {FollowSystem, "zh_TW", true}, {FollowSystem, "zh_HK", true},
      {FollowSystem, "en_US", false}, {FollowSystem, "de_DE", false}, {FollowSystem, "C", false},
      {FollowSystem, "ja_JP", false}, {Chinese, "en_US", true},      {Chinese, "zh_CN", true},
      {English, "zh_CN", false},     {English, "en_GB", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UiLanguageIsChinese(c.choice, QLocale(c.locale)), c.chinese) << c.choice << " " << c.locale;
  }
}

// ---- The texts on the screen ------------------------------------------------

int TextWidth(const QFontMetrics& fm, const QString& text) {
  // A text with line breaks needs the room of its widest line: lines of 40 and 70 px give 70. An
  // empty text gives 0.
  int width = 0;
  for (const QString& line : text.split('\n')) width = qMax(width, fm.horizontalAdvance(line));
  return width;
}

QString Describe(const QWidget* widget, const QString& text) {
  return QString("%1 (%2) \"%3\"").arg(widget->objectName(), widget->metaObject()->className(), text);
}

// Every visible label, button and combo box under root: its text fits the
// room the style leaves for it, and the widget lies inside its window.
void ExpectTextsFit(QWidget* root, const QString& where) {
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // findChildren() leaves out root itself. Adding it lets a caller pass a single control, as the
  // region toolbar's test does with each button.
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    // Visibility is judged relative to the window, so widgets on the pages of a stack that are not
    // current are skipped; a caller has to bring each page to the front first. Root is measured
    // even when hidden.
    if (!widget->isVisibleTo(root->window()) && widget != root) continue;
    QString text;
    int need = 0;
    int room = 0;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
      // A wrapping label can take more lines, so its full text width says nothing about the fit;
      // rich text, skipped next, would be measured with its markup.
      if (text.isEmpty() || label->wordWrap()) continue;
      if (Qt::mightBeRichText(text)) continue;
      need = TextWidth(label->fontMetrics(), text);
      // The margin counts on both sides. An indent that was never set is -1, and qMax keeps it
      // from adding a pixel: 100 px of contents with margin 2 and indent -1 leave 96.
      room = label->contentsRect().width() - 2 * label->margin() - qMax(label->indent(), 0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      text = button->text();
      if (text.isEmpty()) continue;
      // The style works out the contents rectangle from this option, so the button's state, text
      // and icon are copied into it by hand.
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = text;
      option.icon = button->icon();
      option.iconSize = button->iconSize();
      // The kind of button selects the rectangle: for check boxes and radio buttons it leaves out
      // the indicator, so the room is that of the label beside it. Other buttons are measured as
      // push buttons.
      QStyle::SubElement contents = QStyle::SE_PushButtonContents;
      if (qobject_cast<QCheckBox*>(button)) contents = QStyle::SE_CheckBoxContents;
      if (qobject_cast<QRadioButton*>(button)) contents = QStyle::SE_RadioButtonContents;
      need = TextWidth(button->fontMetrics(), text);
      // The icon shares the contents with the text, with 4 px allowed for the gap: a 16 px icon
      // and a text of 60 px need 80.
      if (contents == QStyle::SE_PushButtonContents && !option.icon.isNull()) need += option.iconSize.width() + 4;
      room = button->style()->subElementRect(contents, &option, button).width();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      option.frame = combo->hasFrame();
      option.subControls = QStyle::SC_All;
      // The edit field is what remains beside the arrow and the frame. The loop below compares it
      // with the widest item, not the current one, so the check holds for whichever item is chosen
      // later; a combo box without items needs 0.
      room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
      for (int i = 0; i < combo->count(); ++i) {
        const int width = TextWidth(combo->fontMetrics(), combo->itemText(i));
        if (width > need) {
          need = width;
          text = combo->itemText(i);
        }
      }
    } else {
      continue;
    }
    EXPECT_LE(need, room) << where.toStdString() << ": " << Describe(widget, text).toStdString() << " needs "
                          << need << " px, has " << room;
    // A text may fit its widget while the widget itself is pushed over the window's edge, so its
    // rectangle is also checked in window coordinates.
    const QRect inWindow(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(widget->window()->rect().contains(inWindow))
        << where.toStdString() << ": " << Describe(widget, text).toStdString() << " at (" << inWindow.x() << ","
        << inWindow.y() << " " << inWindow.width() << "x" << inWindow.height() << ") lies outside its window";
  }
}

// Every row of the visible list views under root (the main window's side
// bar, the settings dialog's pages), painted by the view's delegate without
// a clip: no ink lies outside the view.
void ExpectListItemsFit(QWidget* root, const QString& where) {
  for (QListView* view : root->findChildren<QListView*>()) {
    if (!view->isVisibleTo(root->window()) || view->model() == nullptr) continue;
    const int width = view->viewport()->width();
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex index = view->model()->index(row, view->modelColumn());
      QStyleOptionViewItem option;
      option.initFrom(view);
      option.rect = view->visualRect(index);
      option.state &= ~QStyle::State_Selected;  // the text alone, without the selection's background
      // The image is 300 px wider than the view, which gives overlong text somewhere to land, and
      // starts out transparent, so any pixel with alpha was painted by the delegate.
      QImage ink(width + 300, option.rect.height(), QImage::Format_ARGB32);
      ink.fill(Qt::transparent);
      {
        // The inner block ends the painter before the pixels are read. The translation moves the
        // row to the top of the image, which is only as high as one row.
        QPainter painter(&ink);
        painter.translate(0, -option.rect.top());
        view->itemDelegate(index)->paint(&painter, option, index);
      }
      int right = -1;
      for (int y = 0; y < ink.height(); ++y) {
        // The scan starts at the view's last column. For a view 160 px wide it covers x 159 to
        // 459; right stays -1 when nothing is painted there, and ink at 159 already fails the
        // check below.
        for (int x = width - 1; x < ink.width(); ++x) {
          if (qAlpha(ink.pixel(x, y)) != 0) right = qMax(right, x);
        }
      }
      EXPECT_LT(right, width - 1) << where.toStdString() << ": " << view->objectName().toStdString() << "'s row \""
                                  << index.data().toString().toStdString() << "\" reaches x " << right
                                  << ", the view is " << width << " wide";
    }
  }
}

// Every visible combo box under root opened: its list is as wide as its
// longest item needs, and lies on the screen.
void ExpectComboListsWhole(QWidget* root, const QString& where) {
  for (QComboBox* combo : root->findChildren<QComboBox*>()) {
    if (!combo->isVisibleTo(root->window()) || combo->count() == 0) continue;
    QAbstractItemView* view = combo->view();
    // The list closed last is gone first; an open asked for while it still
    // closes is dropped, so it is asked for again.
    WaitFor([] { return QApplication::activePopupWidget() == nullptr; });
    // A visible view is not enough: the popup's native window may not exist yet, hence the null
    // test, or may not have been exposed by the window system.
    const auto opened = [&] {
      return view->isVisible() && view->window()->windowHandle() && view->window()->windowHandle()->isExposed();
    };
    // Up to three requests, each given a second. The result of WaitFor is ignored here because the
    // assertion after the loop decides. That assertion leaves just this function, so Check still
    // goes on to save its picture.
    for (int attempt = 0; attempt < 3 && !opened(); ++attempt) {
      combo->showPopup();
      WaitFor(opened, 1000);
    }
    ASSERT_TRUE(opened())
        << where.toStdString() << ": the list of " << combo->objectName().toStdString() << " did not open (shown "
        << view->isVisible() << ", exposed "
        << (view->window()->windowHandle() && view->window()->windowHandle()->isExposed()) << ")";
    QTest::qWait(50);
    for (int i = 0; i < combo->count(); ++i) {
      const QRect item = view->visualRect(combo->model()->index(i, combo->modelColumn()));
      // The size hint is the width the item asks for, while visualRect() is what the layout gave
      // it; the hint is compared with the viewport and the rectangle merely goes into the message.
      const int need = view->sizeHintForIndex(combo->model()->index(i, combo->modelColumn())).width();
      EXPECT_LE(need, view->viewport()->width())
          << where.toStdString() << ": " << combo->objectName().toStdString() << "'s item \""
          << combo->itemText(i).toStdString() << "\" needs " << need << " px, the list is "
          << view->viewport()->width() << " wide (item " << item.width() << ")";
    }
    const QRect popup = view->window()->frameGeometry();
    EXPECT_TRUE(view->window()->screen()->geometry().contains(popup))
        << where.toStdString() << ": the list of " << combo->objectName().toStdString() << " leaves the screen";
    combo->hidePopup();
    // Waiting for the list to go keeps it from getting in the way of the next combo box or of the
    // picture Check takes afterwards.
    WaitFor([&] { return !view->isVisible(); });
  }
}

// The named controls under root have a tool tip in the language.
void ExpectToolTips(QWidget* root, const QStringList& names, bool chinese) {
  const QRegExp han("[\\x4e00-\\x9fff]");
  for (const QString& name : names) {
    auto* widget = root->findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr) << name.toStdString();
    const QString tip = widget->toolTip();
    EXPECT_FALSE(tip.isEmpty()) << name.toStdString() << " has no tool tip";
    // One Han character is enough to count as Chinese, so an English tip fails on a single one
    // left in it, and a Chinese run fails on a tip that has none.
    EXPECT_EQ(tip.contains(han), chinese) << name.toStdString() << ": \"" << tip.toStdString() << "\"";
  }
}

void SavePicture(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  // Pending layout and paint events are handled first, so the grab shows the widget in its current
  // state.
  QApplication::processEvents();
  widget->grab().save(QDir(dir).filePath(name + ".png"));
}

void SaveMenuPicture(QMenu* menu, const QString& name) {
  // popup() returns at once, where exec() would block until the menu closes, so the test can wait
  // for the exposure, take the picture and hide the menu itself.
  menu->popup(QPoint(100, 100));
  WaitFor([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); });
  QTest::qWait(50);
  SavePicture(menu, name);
  menu->hide();
}

// The tests of the windows, once in each language.
class TranslatedWindowsTest : public testing::TestWithParam<bool> {
 protected:
  // Runs before the first SetUp, which already stores the save folder through AppSettings.
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb" && QGuiApplication::platformName() != "windows") {
      GTEST_SKIP() << "needs a display";
    }
    ASSERT_TRUE(folder_.isValid());
    AppSettings::Instance().SetFileSavePath(folder_.path());
    // A recording in the list, for the list page and its row menu.
    QFile recording(folder_.filePath("Quillon_20270102_101010.mp4"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
    // The content is no video. The main window test just needs the file to appear as a row in the
    // list.
    recording.write(QByteArray(1024, '\0'));
    recording.close();
    // The program's source texts are Chinese, so the Chinese runs need a translator for Qt's own
    // texts alone, and the English runs need the program's. It is installed before the test body
    // creates a window, so texts set during construction are translated too.
    const char* path = Chinese() ? ":/translations/qtbase_zh_CN.qm" : ":/translations/quillon_en.qm";
    ASSERT_TRUE(translator_.load(path));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator_));
  }

  // Runs after a skipped or failed SetUp as well; removing a translator that was not installed
  // merely returns false.
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  bool Chinese() const { return GetParam(); }
  QString Language() const { return Chinese() ? "zh" : "en"; }

  // The name serves twice: "settings-about" in English is reported as "en settings-about" and
  // saved as en-settings-about.png. The picture comes last, when the combo box lists have been
  // closed again.
  void Check(QWidget* root, const QString& name) {
    const QString where = Language() + " " + name;
    ExpectTextsFit(root, where);
    ExpectListItemsFit(root, where);
    ExpectComboListsWhole(root, where);
    SavePicture(root->window(), Language() + "-" + name);
  }

  QTemporaryDir folder_;
  QTranslator translator_;
};

TEST_P(TranslatedWindowsTest, MainWindowPagesAndMenus) {
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* sidebar = window.findChild<QListWidget*>("listWidget_sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(sidebar->item(0)->text(), Chinese() ? QString::fromUtf8("录制") : QString("Record"));
  const QStringList pages = {"record", "list"};
  // The longest items on show.
  for (QComboBox* combo : window.findChildren<QComboBox*>()) {
    int longest = 0;
    for (int i = 0; i < combo->count(); ++i) {
      if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) >
          combo->fontMetrics().horizontalAdvance(combo->itemText(longest))) {
        // On equal widths the first item stays. Selecting the widest makes the pages and their
        // pictures show the tightest case.
        longest = i;
      }
    }
    combo->setCurrentIndex(longest);
  }
  for (int row = 0; row < pages.size(); ++row) {
    sidebar->setCurrentRow(row);
    QTest::qWait(100);
    Check(&window, "main-" + pages[row]);
  }
  ExpectToolTips(&window, {"pushButton", "pushButton_stop", "comboBox_mode", "comboBox_audio", "comboBox_img",
                           "Settings", "ButtonHelp", "ButtonMin", "ButtonClose"},
                 Chinese());
  // The list's column titles fit their columns.
  auto* table = window.findChild<QTableView*>("tableView");
  ASSERT_NE(table, nullptr);
  // The table may fill some time after the window shows. The row is also needed further down,
  // where the row menu is opened on it.
  ASSERT_TRUE(WaitFor([&] { return table->model()->rowCount() > 0; }, 10000)) << "the recording is not listed";
  QHeaderView* header = table->horizontalHeader();
  for (int column = 0; column < table->model()->columnCount(); ++column) {
    if (header->isSectionHidden(column)) continue;
    const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
    // 8 px are allowed for the header's own margins: a title of 52 px needs a column of at least
    // 60.
    EXPECT_LE(header->fontMetrics().horizontalAdvance(title) + 8, header->sectionSize(column))
        << Language().toStdString() << " column \"" << title.toStdString() << "\"";
  }

  // The handlers are called by name through the meta-object. The help menu and the row menu,
  // opened from the last column of the first row, must exist before the loop below collects the
  // menus.
  QMetaObject::invokeMethod(&window, "onButtonHelpClicked");
  QMetaObject::invokeMethod(&window, "onTableClicked",
                            Q_ARG(QModelIndex, table->model()->index(0, table->model()->columnCount() - 1)));
  int shown = 0;
  for (ShadowMenu* menu : window.findChildren<ShadowMenu*>()) {
    // A menu its handler left open is closed first, so that SaveMenuPicture starts each one from
    // the hidden state.
    menu->hide();
    // The number is the menu's position among those found, counting the tray's: if the tray menu
    // comes first, the others are saved as 1 and 2.
    const QString name = menu == window.TrayMenu() ? "tray" : QString::number(shown);
    SaveMenuPicture(menu, Language() + "-menu-" + name);
    ++shown;
    for (QAction* action : menu->actions()) {
      EXPECT_EQ(action->text().contains(QRegExp("[\\x4e00-\\x9fff]")), Chinese())
          << Language().toStdString() << " menu item \"" << action->text().toStdString() << "\"";
    }
  }
  EXPECT_EQ(shown, 3) << "the tray, help or row menu was not made";
}

TEST_P(TranslatedWindowsTest, SettingsDialogPages) {
  SettingsDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* pages = dialog.findChild<QStackedWidget*>("stackedWidget");
  ASSERT_NE(pages, nullptr);
  const QStringList names = {"general", "record", "watermark", "hotkeys", "about"};
  // Asserted, not just expected, because the loop uses the page number as an index into names.
  ASSERT_EQ(pages->count(), names.size());
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    QTest::qWait(50);
    Check(&dialog, "settings-" + names[page]);
  }
  ExpectToolTips(&dialog, {"checkBox", "checkBox_2", "radioButton", "radioButton_2", "comboBox_language", "comboBox",
                           "comboBox_2", "comboBox_3", "lineEdit", "pushButton", "pushButton_2",
                           "checkBox_variableframerate", "checkBox_separatetracks", "lineEdit_textwatermark",
                           "pushButton_3", "pushButton_4",
                           "comboBox_5", "comboBox_6", "comboBox_7", "comboBox_8"},
                 Chinese());
  // The language choice, with its note.
  pages->setCurrentIndex(0);
  auto* language = dialog.findChild<QComboBox*>("comboBox_language");
  ASSERT_NE(language, nullptr);
  ASSERT_EQ(language->count(), 3);
  EXPECT_EQ(language->itemText(0), Chinese() ? QString::fromUtf8("跟随系统") : QString("System"));
  // The two languages are listed under their own names in either run, so a user can find theirs
  // whatever the current language; just the first entry is translated.
  EXPECT_EQ(language->itemText(1), QString::fromUtf8("中文"));
  EXPECT_EQ(language->itemText(2), QString("English"));
  dialog.close();
}

TEST_P(TranslatedWindowsTest, EveryTextFitsTheMessageBox) {
  // One box on the screen, laid out for each text in turn.
  MessageDialog box;
  box.SetPicture(":/warnning.png");
  box.ResetControlsLayout(QString());
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  auto* label = box.findChild<QLabel*>("label");
  ASSERT_NE(label, nullptr);
  // The texts the program shows in the box: the failures, the missing
  // sound and the main window's messages (its texts of six characters and
  // more; the shorter ones are the names of its controls).
  int shown = 0;
  for (const Message& m : ShippedTs()) {
    // The texts are picked from the translation file instead of a list in the test, so a new
    // failure message is measured as soon as it has an entry.
    const bool boxText = m.context == "RecordFailureMessage" || m.context == "MissingSoundMessage" ||
                         (m.context == "MainWindow" && m.source.size() >= 6);
    if (!boxText) continue;
    QString text = Chinese() ? m.source : m.translation;
    // The placeholder is shorter than what replaces it at run time, so a long key combination
    // stands in before the text is laid out and measured.
    text.replace("%1", "Ctrl+Shift+W");
    box.ResetControlsLayout(text);
    ++shown;
    const int need = label->fontMetrics().horizontalAdvance(text);
    EXPECT_LE(need, label->width()) << Language().toStdString() << " box \"" << text.toStdString() << "\" needs "
                                    << need << " px, has " << label->width();
    // Centred with the picture, and clear of the box's edge.
    EXPECT_LE(label->x() + need, box.width() - 5)
        << Language().toStdString() << " box \"" << text.toStdString() << "\" ends at " << label->x() + need
        << " in a box " << box.width() << " wide";
    ExpectTextsFit(&box, Language() + " box");
    if (m.context == "RecordFailureMessage" && m.source.endsWith(QString::fromUtf8("无法在保存目录中创建文件"))) {
      SavePicture(&box, Language() + "-message-box");
    }
  }
  // Guards the filter above: if a context were renamed, or the file came back empty, the loop
  // would check nothing and still pass.
  EXPECT_GT(shown, 25);
  box.close();
}

TEST_P(TranslatedWindowsTest, ScreenChooserAndRegionDialog) {
  {
    MonitorPreviewDialog chooser;
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    Check(&chooser, "screen-chooser");
    chooser.close();
  }
  {
#ifndef _WIN32
    // A window to offer, its title longer than a tile.
    QProcess xterm;
    xterm.start("xterm", {"-T", "quillon translation probe with a title longer than its tile", "-geometry",
                          "60x20+100+100", "-e", "sleep", "60"});
    EXPECT_TRUE(xterm.waitForStarted(5000));
    // The chooser is created after the window can be found. Where window capture is not available,
    // not finding it is accepted, after the full wait of 10 s.
    EXPECT_TRUE(WaitFor([] { return !FindWindowByTitle("quillon translation probe").IsNull(); }, 10000) ||
                !WindowCaptureAvailable());
#endif
    WindowChooserDialog chooser;
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    Check(&chooser, "window-chooser");
    chooser.close();
#ifndef _WIN32
    // By now the chooser has been closed, so the window it offers does not vanish under it. The
    // "sleep 60" ends the terminal by itself if the test stops early.
    xterm.terminate();
    xterm.waitForFinished(5000);
#endif
  }
  RegionRecordDialog region;
  region.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&region));
  QTest::qWait(100);
  QList<QPushButton*> buttons = region.findChildren<QPushButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  // Each button is passed as root, so it is measured even if the toolbar hides it at the moment.
  for (QPushButton* button : buttons) {
    ExpectTextsFit(button, Language() + " region");
  }
  SavePicture(buttons.first()->parentWidget(), Language() + "-region-toolbar");
  region.close();
}

// Qt's own dialogs that the settings open, in the same language: their
// standard buttons and titles.
TEST_P(TranslatedWindowsTest, QtDialogsSpeakTheSameLanguage) {
  const QString ok = Chinese() ? QString::fromUtf8("确定") : QString("OK");
  const QString cancel = Chinese() ? QString::fromUtf8("取消") : QString("Cancel");
  QColorDialog colors;
  QFileDialog folders(nullptr, QString(), QDir::tempPath());
  // A native dialog would have no Qt buttons for findChildren() to find.
  folders.setOption(QFileDialog::DontUseNativeDialog);
  folders.setFileMode(QFileDialog::Directory);
  std::vector<QDialog*> dialogs = {&colors, &folders};
#ifndef _WIN32
  // Qt's font dialog is the Linux program's only: the Windows program
  // chooses fonts with the system's dialog (app/fontchooser.h;
  // test_settingsfont_win), since Qt's reads a null pointer where the
  // system GUI font has no face, as under this Wine.
  QFontDialog fonts;
  dialogs.push_back(&fonts);
#endif
  for (QDialog* dialog : dialogs) {
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QStringList texts;
    // The mnemonic marker is taken out, so "&Cancel" compares equal to "Cancel".
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) texts << button->text().remove('&');
    EXPECT_TRUE(texts.contains(cancel)) << Language().toStdString() << " " << dialog->metaObject()->className()
                                        << ": " << texts.join(", ").toStdString();
    // In directory mode the accepting button of Qt's file dialog is not labelled OK, so just its
    // Cancel button is compared.
    if (dialog != &folders) {
      EXPECT_TRUE(texts.contains(ok)) << Language().toStdString() << " " << dialog->metaObject()->className() << ": "
                                      << texts.join(", ").toStdString();
    }
    // mid(1) drops the leading Q of the class name: QColorDialog gives en-qt-colordialog.png.
    SavePicture(dialog, Language() + "-qt-" + QString(dialog->metaObject()->className()).mid(1).toLower());
    dialog->hide();
  }
}

// The "?" menu's help page in the program's language, with the hot keys
// and the save folder in force.
TEST_P(TranslatedWindowsTest, HelpPage) {
  // Set before the dialog is created, so the page has to show this stored combination, Alt+9, and
  // not a default.
  AppSettings::Instance().SetStartPauseHotKey(Qt::AltModifier, Qt::Key_9);
  HelpDialog help;
  help.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
  const QString page = help.PageText();
  EXPECT_TRUE(page.contains(Chinese() ? QString::fromUtf8("在 Wayland 上绑定热键") : QString("Hot keys on Wayland")))
      << page.toStdString();
  EXPECT_TRUE(page.contains(QKeySequence(Qt::AltModifier | Qt::Key_9).toString(QKeySequence::NativeText)))
      << page.toStdString();
  EXPECT_TRUE(page.contains(QDir::toNativeSeparators(folder_.path()))) << page.toStdString();
  EXPECT_TRUE(page.contains("quillon --toggle")) << page.toStdString();
  // A placeholder left in the page would mean a value was not filled in.
  EXPECT_FALSE(page.contains("%1")) << page.toStdString();
  Check(&help, "help");
  help.close();
}

// The generator gives readable test names, such as
// BothLanguages/TranslatedWindowsTest.HelpPage/Chinese for the value true.
INSTANTIATE_TEST_SUITE_P(BothLanguages, TranslatedWindowsTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Chinese" : "English"; });

}  // namespace
