// The main window's list page: one row per recording in the save folder,
// with its name, duration, size and date, and a menu to play, rename,
// locate or delete it.

#include <glog/logging.h>

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>
#include <QUrl>

#include "app/recordingrepairer.h"
#include "app/recordingsmodel.h"
#include "core/appsettings.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "messagedialog.h"
#include "recordingnamedelegate.h"
#include "shadowmenu.h"
#include "ui_mainwindow.h"

namespace {

using Column = RecordingsModel::Column;

const char kTableSheet[] =
    "QHeaderView::section{color:black;font:bold 10pt;background-color:rgb(168, 168, 168);"
    "border:0px solid rgb(191,191,191);border-left-color:rgba(255, 255, 255, 0);"
    "border-top-color:rgba(255, 255, 255, 0);border-radius:0px;min-height:29px;}"
    "QTableView::item:selected{background-color:rgb(239,239,239);color:#46D4A6;}";

QString SaveFolder() { return AppSettings::Instance().GetFileSavePath(); }

// What the user is told when an action of the list could not be carried out.
const char kFileGone[] = QT_TRANSLATE_NOOP("MainWindow", "文件不存在，可能已被移动或删除");
const char kFolderGone[] = QT_TRANSLATE_NOOP("MainWindow", "文件存储路径不存在！");
const char kNoPlayer[] = QT_TRANSLATE_NOOP("MainWindow", "无法播放：找不到可以打开视频的程序");
const char kNoFileManager[] = QT_TRANSLATE_NOOP("MainWindow", "无法打开文件位置：找不到文件管理器");
const char kDeleteFailed[] = QT_TRANSLATE_NOOP("MainWindow", "删除失败：文件正在使用或没有权限");

// Why the name typed was not given to the file; empty when it was, or
// when nothing had to change.
QString RenameRefusal(RecordingsModel::RenameResult result) {
  switch (result) {
    case RecordingsModel::RenameResult::Renamed:
    case RecordingsModel::RenameResult::Unchanged:
      return QString();
    case RecordingsModel::RenameResult::Empty:
      return QCoreApplication::translate("MainWindow", "文件名不能为空");
    case RecordingsModel::RenameResult::HasPath:
      return QCoreApplication::translate("MainWindow", "文件名不能包含路径");
    case RecordingsModel::RenameResult::Exists:
      return QCoreApplication::translate("MainWindow", "文件已存在");
    case RecordingsModel::RenameResult::Missing:
      return QCoreApplication::translate("MainWindow", kFileGone);
    case RecordingsModel::RenameResult::Failed:
      break;
  }
  return QCoreApplication::translate("MainWindow", "重命名失败");
}

}  // namespace

bool MainWindow::event(QEvent* event) {
  if (event->type() == MediaFilesReloadEvent::kType) ReloadMediaFiles();
  const bool handled = FramelessWindow::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      UpdateSoundMonitoring();
      break;
    default:
      break;
  }
  return handled;
}

void MainWindow::LoadMediaFiles() {
  mediaModel_ = new RecordingsModel(this);
  QTableView* table = ui_->tableView;
  table->setModel(mediaModel_);
  table->setStyleSheet(kTableSheet);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setAlternatingRowColors(true);
  connect(table, &QTableView::clicked, this, &MainWindow::onTableClicked);
  connect(table, &QTableView::doubleClicked, this, &MainWindow::onTableDoubleClicked);
  table->setFocusPolicy(Qt::NoFocus);
  auto* name_editor = new RecordingNameDelegate(table);
  table->setItemDelegateForColumn(Column::kName, name_editor);
  connect(name_editor, &RecordingNameDelegate::nameTyped, this, &MainWindow::OnNameTyped);
  table->verticalHeader()->setDefaultSectionSize(50);
  const int widths[RecordingsModel::kColumnCount] = {189, 110, 90, 170, 41};
  for (int column = 0; column < RecordingsModel::kColumnCount; ++column) {
    table->setColumnWidth(column, widths[column]);
  }
  repairer_ = new RecordingRepairer(this);
  repairer_->setObjectName("recordingRepairer");
  connect(repairer_, &RecordingRepairer::finished, mediaModel_, &RecordingsModel::Refresh);
  connect(mediaModel_, &RecordingsModel::loaded, this, [this] {
    if (!sortWhenLoaded_) return;
    sortWhenLoaded_ = false;
    mediaModel_->sort(Column::kDate, Qt::DescendingOrder);
  });
  ReloadMediaFiles();
}

// The folder is listed and the durations read in the background; the rows
// come in a moment. Recordings in it that a crash, a kill or a power cut
// left unfinished are finished in the background too, and their rows read
// again. A name being typed is given to its file first.
void MainWindow::ReloadMediaFiles() {
  CommitRename();
  mediaModel_->Load(SaveFolder());
  repairer_->FinishIn(SaveFolder());
}

// After a stop: the new recording on top of the list, its name open for
// editing.
void MainWindow::ShowNewRecording(const QString& path) {
  CommitRename();
  mediaModel_->Add(path);
  mediaModel_->sort(Column::kDate, Qt::DescendingOrder);
  ui_->tableView->selectRow(0);
  ui_->listWidget_sidebar->setCurrentRow(1);
  onRename();
}

// The name typed is given to the file when the editor is committed: Enter,
// the editor losing the focus, a click on another cell, or CommitRename.
void MainWindow::onRename() {
  const int row = ui_->tableView->currentIndex().isValid() ? ui_->tableView->currentIndex().row() : 0;
  CommitRename();  // an earlier editor; it leaves no current cell
  const QModelIndex cell = mediaModel_->index(row, Column::kName);
  if (!cell.isValid()) return;
  ui_->tableView->setCurrentIndex(cell);
  editedIndex_ = cell;
  renaming_ = true;
  ui_->tableView->edit(cell);
}

void MainWindow::onTableClicked(const QModelIndex& index) {
  // The press that led here has committed an open editor already (the
  // current cell changed); one still open is committed now.
  if (renaming_) {
    CommitRename();
    return;
  }
  if (index.column() == Column::kMore) {
    if (rowMenu_ == nullptr) {
      rowMenu_ = new ShadowMenu(this);
      rowMenu_->addAction(tr("播放"), this, &MainWindow::onPlay);
      rowMenu_->addAction(tr("重命名"), this, &MainWindow::onRename);
      rowMenu_->addAction(tr("打开文件位置"), this, &MainWindow::onOpenFileCategory);
      rowMenu_->addAction(tr("删除"), this, &MainWindow::onDelete);
    }
    rowMenu_->popup(QCursor::pos());
  }
}

// Commits the name editor if one is open: moving the current cell away
// from it makes the view commit and close it (OnNameTyped follows at once).
void MainWindow::CommitRename() {
  if (!renaming_) return;
  QTableView* table = ui_->tableView;
  if (editedIndex_.isValid() && table->indexWidget(editedIndex_) != nullptr) {
    table->setCurrentIndex(editedIndex_);
    table->clearSelection();
    table->setCurrentIndex(QModelIndex());
  }
  // Closed without a commit (Escape): the row kept the file's name.
  renaming_ = false;
  editedIndex_ = QPersistentModelIndex();
}

// Once per rename: the file gets the name, or the row keeps the old one
// and a box says why (shown once the view has closed the editor).
void MainWindow::OnNameTyped(const QModelIndex& index, const QString& typed) {
  if (!renaming_ || index != editedIndex_) return;
  renaming_ = false;
  editedIndex_ = QPersistentModelIndex();
  const QString refusal = RenameRefusal(mediaModel_->Rename(index.row(), typed));
  if (refusal.isEmpty()) return;
  QTimer::singleShot(0, this, [this, refusal] { ShowMessage(this, refusal); });
}

void MainWindow::onTableDoubleClicked(const QModelIndex& index) {
  const QString path = mediaModel_->PathAt(index.row());
  if (path.isEmpty()) return;
  if (!QFileInfo::exists(path)) {
    ShowMessage(this, tr(kFileGone));
    return;
  }
  // False when the desktop has no way to open it (Windows: no program for
  // MP4; Linux: no xdg-open). A launcher that finds no program only later
  // says so through onOpenFailed.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    LOG(ERROR) << "open failed: " << path.toStdString();
    ShowMessage(this, tr(kNoPlayer));
  }
}

void MainWindow::onPlay() {
  const QModelIndex current = ui_->tableView->currentIndex();
  if (!current.isValid()) return;
  onTableDoubleClicked(current);
}

void MainWindow::onOpenFileCategory() {
  const QString folder = SaveFolder();
  if (!QFileInfo(folder).isDir()) {
    ShowMessage(this, tr(kFolderGone));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
    LOG(ERROR) << "open failed: " << folder.toStdString();
    ShowMessage(this, tr(kNoFileManager));
  }
}

void MainWindow::onOpenFailed(const QUrl& url) {
  ShowMessage(this, QFileInfo(url.toLocalFile()).isDir() ? tr(kNoFileManager) : tr(kNoPlayer));
}

// Asks first; the file then goes to the desktop's trash, or, where there
// is none, is deleted.
void MainWindow::onDelete() {
  const QModelIndex current = ui_->tableView->currentIndex();
  if (!current.isValid()) return;
  // A name being typed goes to its file first (the row stays where it is).
  CommitRename();
  const QString path = mediaModel_->PathAt(current.row());
  if (QFileInfo::exists(path) &&
      !AskMessage(this, tr("确定删除“%1”吗？").arg(QFileInfo(path).fileName()))) {
    return;
  }
  // The list may have changed while the box was open.
  const int row = mediaModel_->RowOf(path);
  if (row < 0) return;
  switch (mediaModel_->Remove(row)) {
    case RecordingsModel::RemoveResult::Removed:
      return;
    case RecordingsModel::RemoveResult::Missing:
      ShowMessage(this, tr(kFileGone));
      return;
    case RecordingsModel::RemoveResult::Failed:
      ShowMessage(this, tr(kDeleteFailed));
      return;
  }
}
