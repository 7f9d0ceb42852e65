// The list of recordings on the main window's second page: what a row
// shows, the order, renaming with its rules, deleting, playing through the
// desktop's handler, and reloading when the save folder changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/desktoplauncher.h"
#include "app/recordingsmodel.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "messagecatcher.h"
#include "referencepicture.h"
#include "support/logcapture.h"
#include "uitesthelpers.h"
#include "urlrecorder.h"

namespace {

// The file is sized without writing any data, so even a multi-gigabyte one is made at once; its
// content is zeros, which no player can read. A failed assertion here leaves only this helper, and
// the calling test runs on.
void MakeFile(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_TRUE(file.resize(size));
}

// A real recording of the given length: a small picture at a low rate, so
// that it is made in a moment.
void MakeClip(const QString& path, int seconds) {
  // Blocks until ffmpeg exits, so the file is complete when the helper returns. A missing ffmpeg
  // gives a negative result and fails the check below in the same way as an encoding error.
  const int result = QProcess::execute(
      "ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64:r=2",
                 "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", path});
  ASSERT_EQ(result, 0);
}

class ListPageTest : public testing::Test {
 protected:
  // The settings object is shared by all tests in the process, so it is initialised once here, and
  // SetUp() points it at a fresh folder for each test.
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(folder_.isValid());
    AppSettings::Instance().SetFileSavePath(folder_.path());
    AppSettings::Instance().SetRecordAudio(3);
    QDesktopServices::setUrlHandler("file", &urls_, "open");
    // Deleted recordings go to a trash of the test's own.
    ASSERT_TRUE(dataHome_.isValid());
    savedDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome_.path().toUtf8());
  }

  void TearDown() override {
    window_.reset();
    QDesktopServices::unsetUrlHandler("file");
    if (savedDataHome_.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", savedDataHome_);
    }
  }

  // Where the desktop's trash keeps a file of the save folder that was
  // given to it: the user's trash, or on another file system that file
  // system's own.
  QString InTrash(const QString& name) const {
    const QStorageInfo folder(folder_.path());
    if (folder == QStorageInfo(QDir::home())) return dataHome_.filePath("Trash/files/" + name);
    return folder.rootPath() + QString("/.Trash-%1/files/").arg(getuid()) + name;
  }

  // Row 1 of the sidebar brings up the list page; the table must be on show before cells can be
  // clicked. Returns once the rows and durations are in, so that tests can compare cells straight
  // away.
  void Open() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    table_ = window_->findChild<QTableView*>("tableView");
    ASSERT_NE(table_, nullptr);
    window_->findChild<QListWidget*>("listWidget_sidebar")->setCurrentRow(1);
    WaitForDurations();
  }

  // The folder is listed and the durations read in the background.
  void WaitForDurations() {
    auto* model = qobject_cast<RecordingsModel*>(table_->model());
    ASSERT_NE(model, nullptr);
    // The wait ends as soon as the model reports itself settled; ten seconds is just the limit
    // before the test fails.
    ASSERT_TRUE(WaitFor([&] { return model->IsSettled(); }, 10000)) << "rows or durations never came";
  }

  QString Cell(int row, int column) const { return table_->model()->index(row, column).data().toString(); }
  int Rows() const { return table_->model()->rowCount(); }
  QString Path(const QString& name) const { return folder_.filePath(name); }

  void ClickCell(int row, int column) {
    // visualRect() answers in viewport coordinates, which is why the click goes to the viewport
    // and not to the table itself.
    const QRect cell = table_->visualRect(table_->model()->index(row, column));
    QTest::mouseClick(table_->viewport(), Qt::LeftButton, {}, cell.center());
  }

  // The name editor on the screen, or null.
  QLineEdit* Editor() const {
    // Editors of earlier renames may linger until deleted later.
    for (QLineEdit* line : table_->viewport()->findChildren<QLineEdit*>()) {
      if (line->isVisible()) return line;
    }
    return nullptr;
  }

  // Opens the name editor of the row as the menu's "重命名" does and types
  // the name over the old one.
  void Type(int row, const QString& name) {
    table_->selectRow(row);
    window_->onRename();
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (editor = Editor()) != nullptr; })) << "no name editor";
    editor->selectAll();
    QTest::keyClicks(editor, name);
  }

  // Types the name and clicks another cell, which gives the file the new
  // name.
  void Rename(int row, const QString& name) {
    Type(row, name);
    ClickCell(row, 2);
  }

  // Every row names a file that is on the disk.
  void ExpectRowsNameTheirFiles() const {
    for (int row = 0; row < Rows(); ++row) {
      EXPECT_TRUE(QFile::exists(Path(Cell(row, 0)))) << "row " << row << " shows " << Cell(row, 0).toStdString();
    }
  }

  QTemporaryDir folder_;
  QTemporaryDir dataHome_;
  QByteArray savedDataHome_;
  UrlRecorder urls_;
  std::unique_ptr<MainWindow> window_;
  QTableView* table_ = nullptr;
};

TEST_F(ListPageTest, RowsShowNameDurationSizeAndDateNewestFirst) {
  // 187 seconds are 3 × 60 + 7, expected below as 00:03:07. This file is made first so that it is
  // the oldest and its place in the list is certain.
  MakeClip(Path("20240101_100000.mp4"), 187);
  QTest::qWait(1100);  // creation times one second apart
  MakeFile(Path("b-small.mp4"), 512);
  MakeFile(Path("c-kilo.mp4"), 1536);
  // The LL suffix keeps the product in 64 bits; 5 GiB is 5,368,709,120, which does not fit a
  // 32-bit int.
  MakeFile(Path("d-giga.mp4"), 5LL * 1024 * 1024 * 1024);  // sparse
  // 1025 / 1024 is 1.00098, so this checks rounding to two decimals; the extra dot in the name
  // checks that only the last part is taken as the extension.
  MakeFile(Path("clip.final.mp4"), 1025);
  MakeFile(Path("notes.txt"), 10);
  Open();
  ASSERT_EQ(Rows(), 5) << "only the MP4 files";
  EXPECT_EQ(Cell(Rows() - 1, 0), "20240101_100000.mp4") << "the oldest file is last";
  // The other four files may share a creation second, so their rows are looked up by name and not
  // by position. Each list starts at column 1: [0] is the duration, [1] the size, [2] the date and
  // [3] the "..." cell.
  QMap<QString, QStringList> rows;
  for (int row = 0; row < Rows(); ++row) {
    rows[Cell(row, 0)] = QStringList{Cell(row, 1), Cell(row, 2), Cell(row, 3), Cell(row, 4)};
  }
  EXPECT_EQ(rows["20240101_100000.mp4"][0], "00:03:07");
  EXPECT_EQ(rows["b-small.mp4"][1], "512 B");
  EXPECT_EQ(rows["c-kilo.mp4"][1], "1.50 K");
  EXPECT_EQ(rows["d-giga.mp4"][1], "5.00 G");
  EXPECT_EQ(rows["clip.final.mp4"][1], "1.00 K");
  EXPECT_EQ(rows["b-small.mp4"][0], "00:00:00") << "not a readable recording";
  // Not every filesystem records a birth time; the modification time stands in for it then.
  const QDateTime created = QFileInfo(Path("b-small.mp4")).birthTime().isValid()
                                ? QFileInfo(Path("b-small.mp4")).birthTime()
                                : QFileInfo(Path("b-small.mp4")).lastModified();
  EXPECT_EQ(rows["b-small.mp4"][2], created.toString("yyyy-MM-dd hh:mm:ss"));
  EXPECT_EQ(rows["b-small.mp4"][3], "...");
  QStringList headers;
  for (int column = 0; column < 5; ++column) {
    headers << table_->model()->headerData(column, Qt::Horizontal).toString();
  }
  EXPECT_EQ(headers, (QStringList{"名称", "时长", "大小", "日期", "更多"}));
}

// A recording cut short (a crash, a kill, a power cut) has no length in its
// header: the list reads the length it has from its fragments.
TEST_F(ListPageTest, InterruptedRecordingShowsTheLengthItHas) {
  const QString path = Path("20240102_100000.mp4");
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64:r=25",
                                         "-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                                         "-movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof",
                                         "-frag_duration", "500000", path}),
            0);
  QFile file(path);
  // Multiplying before dividing keeps the integer arithmetic exact enough: 6/10 of a 20-second
  // file leaves about 12 seconds. The cut can fall inside a fragment and the bytes are not spread
  // evenly over time, hence the range of 9 to 13 below.
  ASSERT_TRUE(file.resize(file.size() * 6 / 10));  // about 12 s left
  Open();
  ASSERT_EQ(Rows(), 1);
  const QTime shown = QTime::fromString(Cell(0, 1), "hh:mm:ss");
  ASSERT_TRUE(shown.isValid()) << Cell(0, 1).toStdString();
  const int seconds = QTime(0, 0).secsTo(shown);
  EXPECT_GE(seconds, 9);
  EXPECT_LE(seconds, 13);
}

// A fragmented recording of 20 s, tagged as the program's own when ours,
// cut to about 12 s as a kill leaves it.
void MakeInterruptedClip(const QString& path, bool ours) {
  QStringList args = {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64:r=25", "-t", "20",
                      "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-movflags",
                      "frag_keyframe+empty_moov+delay_moov+default_base_moof", "-frag_duration", "500000"};
  if (ours) args << "-metadata" << "encoding_tool=Quillon";
  ASSERT_EQ(QProcess::execute("ffmpeg", args << path), 0);
  QFile file(path);
  ASSERT_TRUE(file.resize(file.size() * 6 / 10));
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file ends with an mfra whose closing mfro gives its size.
bool EndsWithFragmentIndex(const QByteArray& bytes) {
  if (bytes.size() < 24 || bytes.mid(bytes.size() - 12, 4) != "mfro") return false;
  const QByteArray sizeField = bytes.right(4);
  quint32 size = 0;
  for (char c : sizeField) size = size << 8 | quint8(c);
  return size <= quint32(bytes.size()) && bytes.mid(bytes.size() - int(size) + 4, 4) == "mfra";
}

// At the start, and when the save folder changes, the folder's recordings
// that a kill left unfinished are finished in the background: the length
// in the header and the fragment index at the end, and the row shows the
// new size and length. Files of other programs stay as they are.
TEST_F(ListPageTest, InterruptedRecordingsAreFinishedAtTheStartAndOnAFolderChange) {
  MakeInterruptedClip(Path("20240103_100000.mp4"), true);
  MakeInterruptedClip(Path("other.mp4"), false);
  const QByteArray other = FileBytes(Path("other.mp4"));
  QTemporaryDir next;
  MakeInterruptedClip(next.filePath("20240104_100000.mp4"), true);
  Open();
  auto* repairer = window_->findChild<QObject*>("recordingRepairer");
  ASSERT_NE(repairer, nullptr);
  auto* model = qobject_cast<RecordingsModel*>(table_->model());
  for (const QString& path : {Path("20240103_100000.mp4"), next.filePath("20240104_100000.mp4")}) {
    SCOPED_TRACE(path.toStdString());
    if (path.startsWith(next.path())) {
      AppSettings::Instance().SetFileSavePath(next.path());
      QCoreApplication::postEvent(window_.get(), new MediaFilesReloadEvent);
    }
    ASSERT_TRUE(WaitFor([&] { return EndsWithFragmentIndex(FileBytes(path)); }, 10000))
        << "not finished";
    const QString name = QFileInfo(path).fileName();
    int row = -1;
    ASSERT_TRUE(WaitFor([&] {
      for (int r = 0; r < Rows(); ++r) {
        if (Cell(r, 0) == name) row = r;
      }
      return row >= 0 && model->IsSettled() && Cell(row, 2) == RecordingsModel::SizeText(QFileInfo(path).size());
    }, 10000)) << "the row does not show the finished file";
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    ASSERT_TRUE(probe.waitForFinished(10000));
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
    printf("%s: %.3f s, the row shows %s, %s\n", qPrintable(name), seconds, qPrintable(Cell(row, 1)),
           qPrintable(Cell(row, 2)));
    EXPECT_GT(seconds, 9.0);
    EXPECT_EQ(Cell(row, 1), RecordingsModel::DurationText(int64_t(seconds)));
  }
  EXPECT_EQ(FileBytes(Path("other.mp4")), other) << "another program's file was changed";
}

TEST_F(ListPageTest, RenameGivesTheFileTheNameTyped) {
  MakeFile(Path("clip.final.mp4"), 2000);
  Open();
  Rename(0, "holiday");
  EXPECT_TRUE(QFile::exists(Path("holiday.mp4"))) << "the extension is added";
  EXPECT_FALSE(QFile::exists(Path("clip.final.mp4")));
  EXPECT_EQ(Cell(0, 0), "holiday.mp4");

  Rename(0, "holiday.mp4");  // the same name: nothing happens
  EXPECT_TRUE(QFile::exists(Path("holiday.mp4")));
}

// Each way of leaving the editor, and each thing that changes the list
// while it is open, gives the file the name typed at once.
TEST_F(ListPageTest, RenameIsCommittedHoweverTheEditorIsLeft) {
  struct Way {
    const char* what;
    // Runs with the name typed and the editor still open.
    std::function<void()> leave;
    bool while_recording;
  };
  QWidget elsewhere;
  const Way ways[] = {
      // The view commits after the editor has had the key: a turn of the
      // event loop later.
      {"Enter",
       [this] {
         QTest::keyClick(Editor(), Qt::Key_Return);
         QCoreApplication::processEvents();
       },
       false},
      {"another window takes the focus",
       [&elsewhere] {
         elsewhere.show();
         elsewhere.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere)) << "the other window never got the focus";
       },
       false},
      {"a click on another row", [this] { ClickCell(1, 2); }, false},
      {"the list is reloaded",
       [this] {
         MediaFilesReloadEvent reload;
         QCoreApplication::sendEvent(window_.get(), &reload);
       },
       false},
      {"a recording starts",
       [this] {
         window_->on_pushButton_clicked();
         EXPECT_TRUE(window_->IsRecording());
       },
       false},
      {"a recording finishes", [this] { window_->StopRecord(); }, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    for (const QString& name : QDir(folder_.path()).entryList(QDir::Files)) QFile::remove(Path(name));
    MakeFile(Path("a.mp4"), 100);
    MakeFile(Path("b.mp4"), 100);
    Open();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get())) << "the window never got the focus";
    if (way.while_recording) {
      window_->on_pushButton_clicked();
      ASSERT_TRUE(WaitFor([&] { return window_->RecordState() == RecordingState::Recording; }, 10000))
          << "the recording did not start";
    }
    const int row = Cell(0, 0) == "a.mp4" ? 0 : 1;
    Type(row, "renamed");
    if (HasFatalFailure()) return;
    MessageCatcher boxes;
    way.leave();
    if (!way.while_recording) {
      EXPECT_TRUE(QFile::exists(Path("renamed.mp4"))) << "the file has the new name at once";
      EXPECT_FALSE(QFile::exists(Path("a.mp4")));
      ExpectRowsNameTheirFiles();
    }
    if (window_->IsRecording()) window_->StopRecord();
    ASSERT_TRUE(WaitFor([&] { return !window_->IsRecording(); }, 15000)) << "the file was not finished";
    WaitForDurations();
    QStringList names;
    for (int r = 0; r < Rows(); ++r) names << Cell(r, 0);
    EXPECT_TRUE(names.contains("renamed.mp4")) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("a.mp4")) << names.join(", ").toStdString();
    ExpectRowsNameTheirFiles();
    EXPECT_TRUE(QFile::exists(Path("renamed.mp4"))) << "a later commit lost the name";
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(", ").toStdString();
    elsewhere.hide();
    window_.reset();
  }
}

// One refused rename: the text typed into the editor and the message box text it must lead to.
struct RefusedName {
  const char* typed;
  const char* message;
};

// Enter with a name that cannot be had: the box, and the row and the file
// keep the old name.
TEST_F(ListPageTest, RefusedNameTypedWithEnterKeepsTheOldName) {
  MakeFile(Path("a.mp4"), 100);
  MakeFile(Path("b.mp4"), 100);
  Open();
  const RefusedName cases[] = {
      {"b", "文件已存在"},
      {"sub/x", "文件名不能包含路径"},
  };
  for (const RefusedName& c : cases) {
    SCOPED_TRACE(c.typed);
    const int row = Cell(0, 0) == "a.mp4" ? 0 : 1;
    MessageCatcher boxes;
    Type(row, c.typed);
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(Cell(row, 0), "a.mp4") << "the row never shows the refused name";
    ASSERT_TRUE(WaitFor([&] { return !boxes.Texts().isEmpty(); })) << "no box";
    QTest::qWait(100);
    EXPECT_EQ(boxes.Texts(), QStringList{c.message}) << "one box";
    EXPECT_EQ(Cell(row, 0), "a.mp4");
    EXPECT_EQ(Editor(), nullptr) << "the editor closed";
    EXPECT_TRUE(QFile::exists(Path("a.mp4")));
    EXPECT_TRUE(QFile::exists(Path("b.mp4")));
  }
}

TEST_F(ListPageTest, NamesOutsideTheFolderOrTakenAreRefused) {
  MakeFile(Path("a.mp4"), 100);
  MakeFile(Path("b.mp4"), 100);
  QDir(folder_.path()).mkdir("sub");
  Open();
  const RefusedName cases[] = {
      {"../escaped.mp4", "文件名不能包含路径"}, {"sub/inside.mp4", "文件名不能包含路径"},
      {"..", "文件名不能包含路径"},            {"   ", "文件名不能为空"},
      {"b.mp4", "文件已存在"},
      // Longer than a file name may be: the file system refuses it.
      {"a-name-longer-than-any-file-system-takes-a-name-longer-than-any-file-system-takes-"
       "a-name-longer-than-any-file-system-takes-a-name-longer-than-any-file-system-takes-"
       "a-name-longer-than-any-file-system-takes-a-name-longer-than-any-file-system-takes-"
       "a-name-longer-than-any-file-system-takes",
       "重命名失败"},
  };
  for (const RefusedName& c : cases) {
    SCOPED_TRACE(c.typed);
    const int row = Cell(0, 0) == "a.mp4" ? 0 : 1;
    MessageCatcher boxes;
    Rename(row, c.typed);
    ASSERT_TRUE(WaitFor([&] { return !boxes.Texts().isEmpty(); }));
    EXPECT_EQ(boxes.Texts().first(), c.message);
    EXPECT_EQ(Cell(row, 0), "a.mp4") << "the cell shows the old name again";
    EXPECT_TRUE(QFile::exists(Path("a.mp4")));
    EXPECT_TRUE(QFile::exists(Path("b.mp4")));
  }
  EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(QDir(folder_.filePath("sub")).isEmpty());
  EXPECT_FALSE(QFile::exists(QFileInfo(folder_.path()).dir().filePath("escaped.mp4")));
}

// Delete asks first; "确定" moves the file to the trash (or, where there is
// no trash, deletes it), "取消" leaves file and row alone.
TEST_F(ListPageTest, DeleteAsksThenMovesTheFileToTheTrash) {
  struct Case {
    const char* what;
    bool answer;
    bool trash;  // a trash can be made
    bool file_stays;
    bool in_trash;
  };
  const Case cases[] = {
      {"取消", false, true, true, false},
      {"确定", true, true, false, true},
      {"确定 without a trash", true, false, false, false},
  };
  QTemporaryDir no_trash;
  MakeFile(no_trash.filePath("file"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile(Path("keep.mp4"), 100);
    QTest::qWait(1100);
    MakeFile(Path("gone.mp4"), 100);
    if (!c.trash) qputenv("XDG_DATA_HOME", no_trash.filePath("file/data").toUtf8());
    Open();
    ASSERT_EQ(Cell(0, 0), "gone.mp4");
    LogCapture log;
    MessageCatcher boxes;
    boxes.AnswerWith(c.answer);
    table_->selectRow(0);
    window_->onDelete();
    EXPECT_EQ(boxes.Texts(), QStringList{"确定删除“gone.mp4”吗？"});
    EXPECT_EQ(boxes.Cancellable(), QList<bool>{true}) << "a choice of two";
    if (!c.answer) boxes.FirstPicture().save(ScreenshotPath("delete-question.png"));
    EXPECT_EQ(QFile::exists(Path("gone.mp4")), c.file_stays);
    EXPECT_EQ(Rows(), c.file_stays ? 2 : 1);
    EXPECT_EQ(Cell(0, 0), c.file_stays ? "gone.mp4" : "keep.mp4");
    EXPECT_TRUE(QFile::exists(Path("keep.mp4")));
    EXPECT_EQ(QFile::exists(InTrash("gone.mp4")), c.in_trash) << InTrash("gone.mp4").toStdString();
    if (c.in_trash) {
      QFile info(dataHome_.filePath("Trash/info/gone.mp4.trashinfo"));
      if (InTrash("gone.mp4").startsWith(dataHome_.path())) {
        ASSERT_TRUE(info.open(QIODevice::ReadOnly)) << "the trash knows where it came from";
        EXPECT_TRUE(info.readAll().contains("Path=" + QUrl::toPercentEncoding(Path("gone.mp4"), "/")));
      }
    }
    if (!c.file_stays) EXPECT_TRUE(log.Contains("File is " + Path("gone.mp4").toStdString()));
    window_.reset();
    QFile::remove(Path("gone.mp4"));
    QFile::remove(InTrash("gone.mp4"));
    qputenv("XDG_DATA_HOME", dataHome_.path().toUtf8());
  }
}

// The row menu used while a name is being typed: the name goes to the file
// first, and the action is on that row.
TEST_F(ListPageTest, MenuActionsWhileANameIsTypedTakeTheNameFirst) {
  MakeFile(Path("a.mp4"), 100);
  MakeFile(Path("b.mp4"), 100);
  Open();
  const int row = Cell(0, 0) == "a.mp4" ? 0 : 1;
  Type(row, "typed");
  window_->onRename();  // "重命名" again on the same row
  EXPECT_TRUE(QFile::exists(Path("typed.mp4")));
  ASSERT_NE(Editor(), nullptr) << "a new editor on the same row";
  EXPECT_EQ(Editor()->text(), "typed.mp4");
  Editor()->selectAll();
  QTest::keyClicks(Editor(), "again");
  MessageCatcher boxes;
  window_->onDelete();
  EXPECT_EQ(boxes.Texts(), QStringList{"确定删除“again.mp4”吗？"});
  EXPECT_FALSE(QFile::exists(Path("again.mp4")));
  EXPECT_TRUE(QFile::exists(InTrash("again.mp4")));
  EXPECT_FALSE(QFile::exists(Path("typed.mp4")));
  EXPECT_TRUE(QFile::exists(Path(row == 0 ? "b.mp4" : "a.mp4"))) << "the other row's file stays";
  EXPECT_EQ(Rows(), 1);
  ExpectRowsNameTheirFiles();
}

TEST_F(ListPageTest, PlayAndOpenFolderUseTheDesktopHandlers) {
  MakeFile(Path("clip.final.mp4"), 100);
  Open();
  table_->selectRow(0);
  window_->onPlay();
  window_->onOpenFileCategory();
  // Column 3 is the date, so a double click outside the name must play the file too. Unlike the
  // two calls before it, this one is given its cell and does not rely on the selection.
  const QModelIndex cell = table_->model()->index(0, 3);
  window_->onTableDoubleClicked(cell);
  ASSERT_EQ(urls_.opened.size(), 3);
  EXPECT_EQ(urls_.opened[0], QUrl::fromLocalFile(Path("clip.final.mp4")));
  EXPECT_EQ(urls_.opened[1], QUrl::fromLocalFile(folder_.path()));
  EXPECT_EQ(urls_.opened[2], QUrl::fromLocalFile(Path("clip.final.mp4")));
}

TEST_F(ListPageTest, MoreCellOpensTheRowMenu) {
  MakeFile(Path("a.mp4"), 100);
  Open();
  ClickCell(0, 4);
  QMenu* menu = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QMenu* candidate : window_->findChildren<QMenu*>()) {
      if (candidate->isVisible()) menu = candidate;
    }
    return menu != nullptr;
  }));
  QStringList texts;
  // The actions are compared as a list, so their order in the menu counts as well as their texts.
  for (QAction* action : menu->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"播放", "重命名", "打开文件位置", "删除"}));
  menu->hide();
}

TEST_F(ListPageTest, ReloadEventShowsTheNewFoldersFilesInNameOrder) {
  MakeFile(Path("old.mp4"), 100);
  Open();
  QTemporaryDir other;
  MakeFile(other.filePath("b.mp4"), 100);
  MakeFile(other.filePath("a.mp4"), 100);
  AppSettings::Instance().SetFileSavePath(other.path());
  // The posted event belongs to Qt from here on and is delivered only when events are next
  // processed, so the new rows have to be waited for. The old folder had one file, so a count of 2
  // cannot come from the old list.
  QCoreApplication::postEvent(window_.get(), new MediaFilesReloadEvent);
  ASSERT_TRUE(WaitFor([&] { return Rows() == 2 && Cell(0, 0) == "a.mp4"; }));
  EXPECT_EQ(Cell(1, 0), "b.mp4");
}

TEST_F(ListPageTest, PageWithRowsLooksAsDesigned) {
  // All three made within one second, so that they keep their name order.
  while (QTime::currentTime().msec() > 500) QTest::qWait(20);
  MakeFile(Path("20240101_100000.mp4"), 1536);
  MakeFile(Path("holiday.mp4"), 5LL * 1024 * 1024);
  MakeFile(Path("meeting.mp4"), 512);
  Open();
  table_->selectRow(1);
  // The dates are the files' own, so their column is left out.
  const QRect dates(table_->mapTo(window_.get(), QPoint(table_->columnViewportPosition(3), 0)),
                    QSize(table_->columnWidth(3), table_->height()));
  EXPECT_LOOKS_LIKE_REFERENCE(window_->grab().toImage(), "list-page", {dates});
}

TEST_F(ListPageTest, SidebarSwitchesPagesAndPaintsTheSelectedEntry) {
  Open();
  auto* sidebar = window_->findChild<QListWidget*>("listWidget_sidebar");
  auto* pages = window_->findChild<QStackedWidget*>("stackedWidget");
  ASSERT_NE(pages, nullptr);
  // Open() left row 1 selected; going to row 0 first makes both switches real changes.
  sidebar->setCurrentRow(0);
  EXPECT_EQ(pages->currentIndex(), 0);
  sidebar->setCurrentRow(1);
  EXPECT_EQ(pages->currentIndex(), 1);
  const QImage picture = sidebar->grab().toImage();
  const QRect selected = sidebar->visualItemRect(sidebar->item(1));
  // The pixel 3 in from the corner is meant to hit plain background, clear of the entry's icon and
  // text. The selected entry is the lighter one, 245 against 240.
  EXPECT_EQ(QColor(picture.pixel(selected.left() + 3, selected.top() + 3)), QColor(245, 245, 245));
  EXPECT_EQ(selected.height(), 70);
  const QRect other = sidebar->visualItemRect(sidebar->item(0));
  EXPECT_EQ(QColor(picture.pixel(other.left() + 3, other.top() + 3)), QColor(240, 240, 240));
}

// Each row acts on its own file: an upper-case extension is kept, and play,
// rename and delete reach that file, not one with the name made up again.
TEST_F(ListPageTest, RowsActOnTheirRealFiles) {
  MakeClip(Path("UPPER.MP4"), 3);
  MakeFile(Path("other.mp4"), 100);
  Open();
  ASSERT_EQ(Rows(), 2);
  const int row = Cell(0, 0) == "UPPER.MP4" ? 0 : 1;
  ASSERT_EQ(Cell(row, 0), "UPPER.MP4");
  EXPECT_EQ(Cell(row, 1), "00:00:03");

  table_->selectRow(row);
  window_->onPlay();
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0], QUrl::fromLocalFile(Path("UPPER.MP4")));

  Rename(row, "UPPER.MP4");  // its own name: nothing changes
  EXPECT_TRUE(QFile::exists(Path("UPPER.MP4")));
  Rename(row, "lower");
  EXPECT_TRUE(QFile::exists(Path("lower.mp4")));
  EXPECT_FALSE(QFile::exists(Path("UPPER.MP4")));
  EXPECT_EQ(Cell(row, 0), "lower.mp4");

  MessageCatcher boxes;
  table_->selectRow(row);
  window_->onDelete();
  EXPECT_EQ(boxes.Texts(), QStringList{"确定删除“lower.mp4”吗？"});
  EXPECT_FALSE(QFile::exists(Path("lower.mp4")));
  EXPECT_TRUE(QFile::exists(InTrash("lower.mp4")));
  EXPECT_TRUE(QFile::exists(Path("other.mp4")));
  EXPECT_EQ(Rows(), 1);
}

}  // namespace


namespace {

// A stand-in for xdg-open in a folder of its own: it notes the address it
// is given and ends with the exit code.
QString FakeXdgOpen(const QTemporaryDir& dir, int exit_code) {
  const QString path = dir.filePath("xdg-open");
  QFile script(path);
  EXPECT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QString("#!/bin/sh\necho \"$1\" >> \"%1\"\nexit %2\n").arg(dir.filePath("opened")).arg(exit_code).toUtf8());
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir.path();
}

class ListFailureTest : public ListPageTest {
 public:
  using ListPageTest::folder_;

 protected:
  void TearDown() override {
    qputenv("PATH", path_);
    if (!mount_point_.isEmpty()) {
      window_.reset();
      QProcess::execute("umount", {"-l", mount_point_});
    }
    ListPageTest::TearDown();
  }

  // The save folder on a filesystem of its own that can be made read-only.
  bool MountFolder() {
    mount_point_ = folder_.filePath("disk");
    QDir().mkpath(mount_point_);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=4m", "tmpfs", mount_point_}) != 0) {
      mount_point_.clear();
      return false;
    }
    AppSettings::Instance().SetFileSavePath(mount_point_);
    return true;
  }

 public:
  void MakeReadOnly() {
    ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,ro", mount_point_}), 0);
  }

  const QByteArray path_ = qgetenv("PATH");
  QString mount_point_;
};

struct FailedAction {
  const char* what;
  // Sets the failure up once the window shows the row of a.mp4.
  std::function<void(ListFailureTest*, const QString& folder)> prepare;
  // The row menu's action.
  std::function<void(MainWindow*)> act;
  const char* message;
  bool row_stays;
  bool asks = false;
};

// Each action of the row menu that fails says so in a box.
TEST_F(ListFailureTest, EveryFailedActionOfTheRowIsTold) {
  if (!MountFolder()) GTEST_SKIP() << "cannot mount a filesystem here";
  QTemporaryDir tools;
  auto no_launcher = [&tools](ListFailureTest*, const QString&) {
    QDesktopServices::unsetUrlHandler("file");
    qputenv("PATH", tools.path().toUtf8());  // no xdg-open
  };
  auto gone = [](ListFailureTest*, const QString& folder) { QFile::remove(folder + "/a.mp4"); };
  auto read_only = [](ListFailureTest* test, const QString&) { test->MakeReadOnly(); };
  auto play = [](MainWindow* window) { window->onPlay(); };
  auto locate = [](MainWindow* window) { window->onOpenFileCategory(); };
  auto remove = [](MainWindow* window) { window->onDelete(); };
  const FailedAction cases[] = {
      {"play without a launcher", no_launcher, play, "无法播放：找不到可以打开视频的程序", true},
      {"open the folder without a launcher", no_launcher, locate, "无法打开文件位置：找不到文件管理器", true},
      {"play a file that is gone", gone, play, "文件不存在，可能已被移动或删除", true},
      {"open a folder that is gone",
       [](ListFailureTest* test, const QString&) { AppSettings::Instance().SetFileSavePath(test->folder_.filePath("gone")); },
       locate, "文件存储路径不存在！", true},
      {"delete a file that is gone", gone, remove, "文件不存在，可能已被移动或删除", false},
      {"delete in a read-only folder", read_only, remove, "删除失败：文件正在使用或没有权限", true, true},
  };
  for (const FailedAction& c : cases) {
    SCOPED_TRACE(c.what);
    QProcess::execute("mount", {"-o", "remount,rw", mount_point_});
    AppSettings::Instance().SetFileSavePath(mount_point_);
    QDesktopServices::setUrlHandler("file", &urls_, "open");
    urls_.opened.clear();
    MakeFile(mount_point_ + "/a.mp4", 100);
    Open();
    ASSERT_EQ(Rows(), 1);
    c.prepare(this, mount_point_);
    MessageCatcher boxes;
    table_->selectRow(0);
    c.act(window_.get());
    ASSERT_TRUE(WaitFor([&] { return !boxes.Texts().isEmpty(); })) << "no box";
    QStringList texts{c.message};
    // A file that is there is deleted only after the question.
    if (c.asks) texts.prepend("确定删除“a.mp4”吗？");
    ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() >= texts.size(); })) << "no box";
    EXPECT_EQ(boxes.Texts(), texts);
    EXPECT_EQ(Rows(), c.row_stays ? 1 : 0);
    EXPECT_TRUE(urls_.opened.isEmpty());
    qputenv("PATH", path_);
    window_.reset();
  }
  QProcess::execute("mount", {"-o", "remount,rw", mount_point_});
  EXPECT_TRUE(QFile::exists(mount_point_ + "/a.mp4")) << "the read-only case kept its file";
}

// Renames the file system refuses, or of a file that is gone, are told.
TEST_F(ListFailureTest, RefusedRenamesAreTold) {
  if (!MountFolder()) GTEST_SKIP() << "cannot mount a filesystem here";
  struct Case {
    const char* what;
    bool read_only;
    bool gone;
    const char* message;
  };
  const Case cases[] = {
      {"read-only folder", true, false, "重命名失败"},
      {"file gone", false, true, "文件不存在，可能已被移动或删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QProcess::execute("mount", {"-o", "remount,rw", mount_point_});
    MakeFile(mount_point_ + "/a.mp4", 100);
    Open();
    ASSERT_EQ(Rows(), 1);
    if (c.read_only) MakeReadOnly();
    if (c.gone) QFile::remove(mount_point_ + "/a.mp4");
    MessageCatcher boxes;
    Rename(0, "b");
    ASSERT_TRUE(WaitFor([&] { return !boxes.Texts().isEmpty(); })) << "no box";
    EXPECT_EQ(boxes.Texts(), QStringList{c.message});
    EXPECT_EQ(Cell(0, 0), "a.mp4") << "the cell shows the old name again";
    EXPECT_FALSE(QFile::exists(mount_point_ + "/b.mp4"));
    window_.reset();
  }
}

// The desktop's launcher (xdg-open on Linux) starts, then finds no program:
// its exit code is seen and told; an address it opens is not.
TEST_F(ListFailureTest, LauncherThatFindsNoProgramIsTold) {
  struct Case {
    const char* what;
    int exit_code;
    bool folder;
    const char* message;  // none when it opened
  };
  const Case cases[] = {
      {"no player", 3, false, "无法播放：找不到可以打开视频的程序"},
      {"no file manager", 3, true, "无法打开文件位置：找不到文件管理器"},
      {"player did not start", 4, false, "无法播放：找不到可以打开视频的程序"},
      {"opened", 0, false, nullptr},
  };
  MakeFile(Path("a.mp4"), 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tools;
    qputenv("PATH", FakeXdgOpen(tools, c.exit_code).toUtf8() + ":" + path_);
    Open();
    DesktopLauncher launcher;
    launcher.Install();
    QObject::connect(&launcher, &DesktopLauncher::failed, window_.get(), &MainWindow::onOpenFailed);
    MessageCatcher boxes;
    table_->selectRow(0);
    if (c.folder) {
      window_->onOpenFileCategory();
    } else {
      window_->onPlay();
    }
    const QString opened = c.folder ? folder_.path() : Path("a.mp4");
    ASSERT_TRUE(WaitFor([&] {
      QFile note(tools.filePath("opened"));
      return note.open(QIODevice::ReadOnly) && note.readAll().trimmed() == QUrl::fromLocalFile(opened).toString(QUrl::FullyEncoded);
    })) << "xdg-open was not given the address";
    if (c.message) {
      ASSERT_TRUE(WaitFor([&] { return !boxes.Texts().isEmpty(); }, 5000)) << "no box";
      EXPECT_EQ(boxes.Texts(), QStringList{c.message});
    } else {
      QTest::qWait(500);
      EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(", ").toStdString();
    }
    window_.reset();
  }
}

}  // namespace
