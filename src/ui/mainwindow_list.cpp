// The main window's list page: one row per recording in the save folder,
// with its name, duration, size and date, and a menu to play, rename,
// locate or delete it.

extern "C" {
#include <libavformat/avformat.h>
}

#include <glog/logging.h>

#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QUrl>

#include "core/appsettings.h"
#include "mainwindow.h"
#include "mediafilesreloadevent.h"
#include "messagedialog.h"
#include "shadowmenu.h"
#include "ui_mainwindow.h"

namespace {

enum Column { kName, kDuration, kSize, kDate, kMore, kColumnCount };

const char kTableSheet[] =
    "QHeaderView::section{color:black;font:bold 10pt;background-color:rgb(168, 168, 168);"
    "border:0px solid rgb(191,191,191);border-left-color:rgba(255, 255, 255, 0);"
    "border-top-color:rgba(255, 255, 255, 0);border-radius:0px;min-height:29px;}"
    "QTableView::item:selected{background-color:rgb(239,239,239);color:#46D4A6;}";

QString TwoDigits(int64_t value) { return QString("%1").arg(value, 2, 10, QChar('0')); }

QString DurationText(int64_t s) {
  return QString("%1:%2:%3").arg(TwoDigits(s / 3600), TwoDigits(s % 3600 / 60), TwoDigits(s % 60));
}

QString SizeText(qint64 n) {
  constexpr double kKilo = 1024.0;
  if (n > (qint64(1) << 30)) return QString("%1 G").arg(n / (kKilo * kKilo * kKilo), 0, 'f', 2);
  if (n > (qint64(1) << 20)) return QString("%1 M").arg(n / (kKilo * kKilo), 0, 'f', 2);
  if (n > 1024) return QString("%1 K").arg(n / kKilo, 0, 'f', 2);
  return QString("%1 B").arg(n);
}

QString SaveFolder() { return AppSettings::Instance().GetFileSavePath(); }

QString PathOf(const QString& name) { return SaveFolder() + "/" + name; }

// Why a new name cannot be given to a recording; empty when it can.
QString RenameRefusal(const QString& old_name, const QString& new_name) {
  if (new_name.trimmed().isEmpty()) return "文件名不能为空";
  if (new_name.contains('/') || new_name.contains('\\') || new_name == "." || new_name == "..") {
    return "文件名不能包含路径";
  }
  if (new_name != old_name && QFileInfo::exists(PathOf(new_name))) return "文件已存在";
  return QString();
}

}  // namespace

bool MainWindow::event(QEvent* event) {
  if (event->type() == MediaFilesReloadEvent::kType) ReloadMediaFiles();
  return FramelessWindow::event(event);
}

void MainWindow::LoadMediaFiles() {
  media_model_ = new QStandardItemModel(0, kColumnCount, this);
  media_model_->setHorizontalHeaderLabels({"名称", "时长", "大小", "日期", "更多"});
  QTableView* table = ui_->tableView;
  table->setModel(media_model_);
  table->setStyleSheet(kTableSheet);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setAlternatingRowColors(true);
  connect(table, &QTableView::clicked, this, &MainWindow::onTableClicked);
  connect(table, &QTableView::doubleClicked, this, &MainWindow::onTableDoubleClicked);
  table->setFocusPolicy(Qt::NoFocus);
  table->verticalHeader()->setDefaultSectionSize(50);
  const int widths[kColumnCount] = {189, 110, 90, 170, 41};
  for (int column = 0; column < kColumnCount; ++column) table->setColumnWidth(column, widths[column]);
  ReloadMediaFiles();
  media_model_->sort(kDate, Qt::DescendingOrder);
}

void MainWindow::ReloadMediaFiles() {
  media_model_->removeRows(0, media_model_->rowCount());
  renaming_ = false;
  const QDir folder(SaveFolder());
  if (!folder.exists()) return;
  const QStringList names =
      folder.entryList({"*.mp4"}, QDir::Files | QDir::Readable, QDir::Name);
  for (int row = 0; row < names.size(); ++row) {
    AddMediaFile(folder.canonicalPath() + "/" + names[row], row);
  }
}

void MainWindow::AddMediaFile(const QString& path, int row) {
  if (media_model_ == nullptr) {
    LOG(ERROR) << "model is null";
    return;
  }
  const QFileInfo info(path);
  int64_t seconds = 0;
  if (!GetMediaDuration(path, &seconds)) seconds = 0;
  QDateTime created = info.birthTime();
  if (!created.isValid()) created = info.lastModified();
  const QString texts[kColumnCount] = {info.completeBaseName() + ".mp4", DurationText(seconds),
                                       SizeText(info.size()),
                                       created.toString("yyyy-MM-dd hh:mm:ss"), "..."};
  if (row >= media_model_->rowCount()) media_model_->setRowCount(row + 1);
  for (int column = 0; column < kColumnCount; ++column) {
    auto* item = new QStandardItem(texts[column]);
    if (column != kName) item->setTextAlignment(Qt::AlignCenter);
    media_model_->setItem(row, column, item);
  }
}

bool MainWindow::GetMediaDuration(const QString& path, int64_t* seconds) const {
  if (path.isEmpty()) {
    LOG(ERROR) << "file is empty";
    return false;
  }
  AVFormatContext* context = avformat_alloc_context();
  if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0) {
    LOG(ERROR) << "open file " << path.toStdString() << " failed";
    return false;  // the context is freed by the failed open
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0) {
      *seconds = stream->duration * stream->time_base.num / stream->time_base.den;
    }
    break;
  }
  avformat_close_input(&context);
  return true;
}

// After a stop: the new recording on top of the list, its name open for
// editing; the next click in the table gives the file the name typed.
void MainWindow::ShowNewRecording() {
  AddMediaFile(output_path_, media_model_->rowCount());
  media_model_->sort(kDate, Qt::DescendingOrder);
  ui_->tableView->selectRow(0);
  ui_->listWidget_sidebar->setCurrentRow(1);
  onRename();
}

void MainWindow::onRename() {
  const int row = ui_->tableView->currentIndex().isValid() ? ui_->tableView->currentIndex().row() : 0;
  const QModelIndex cell = media_model_->index(row, kName);
  if (!cell.isValid()) return;
  old_name_ = cell.data().toString();
  ui_->tableView->setCurrentIndex(cell);
  ui_->tableView->edit(cell);
  edited_index_ = cell;
  renaming_ = true;
}

void MainWindow::onTableClicked(const QModelIndex& index) {
  if (renaming_) {
    ui_->tableView->clearSelection();
    renaming_ = false;
    // Closes the editor so that the cell holds what was typed.
    ui_->tableView->setCurrentIndex(QModelIndex());
    QString new_name = edited_index_.data().toString().trimmed();
    const QString refusal = RenameRefusal(old_name_, new_name);
    if (!refusal.isEmpty()) {
      media_model_->setData(edited_index_, old_name_);
      ShowMessage(this, refusal);
      return;
    }
    if (!new_name.endsWith(".mp4", Qt::CaseInsensitive)) new_name += ".mp4";
    if (new_name == old_name_) return;
    if (QFileInfo::exists(PathOf(new_name)) || !QFile::rename(PathOf(old_name_), PathOf(new_name))) {
      media_model_->setData(edited_index_, old_name_);
      ShowMessage(this, "重命名失败");
      return;
    }
    media_model_->setData(edited_index_, new_name);
    return;
  }
  if (index.column() == kMore) {
    if (row_menu_ == nullptr) {
      row_menu_ = new ShadowMenu(this);
      row_menu_->addAction("播放", this, &MainWindow::onPlay);
      row_menu_->addAction("重命名", this, &MainWindow::onRename);
      row_menu_->addAction("打开文件位置", this, &MainWindow::onOpenFileCategory);
      row_menu_->addAction("删除", this, &MainWindow::onDelete);
    }
    row_menu_->popup(QCursor::pos());
  }
}

void MainWindow::onTableDoubleClicked(const QModelIndex& index) {
  const QString name = media_model_->index(index.row(), kName).data().toString();
  QDesktopServices::openUrl(QUrl::fromLocalFile(PathOf(name)));
}

void MainWindow::onPlay() {
  const QModelIndex current = ui_->tableView->currentIndex();
  if (!current.isValid()) return;
  onTableDoubleClicked(current);
}

void MainWindow::onOpenFileCategory() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(SaveFolder()));
}

void MainWindow::onDelete() {
  const QModelIndex current = ui_->tableView->currentIndex();
  if (!current.isValid()) return;
  const QString path = PathOf(media_model_->index(current.row(), kName).data().toString());
  LOG(INFO) << "File is " << path.toStdString();
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner |
                                  QFileDevice::WriteOwner);
  media_model_->removeRow(current.row());
  if (!QFile::remove(path)) LOG(INFO) << "remove failed:" << path.toStdString();
}
