#include "app/recordingsmodel.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <glog/logging.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QFileInfo>

#include "core/averror.h"
#include "core/avptr.h"

namespace {

QString TwoDigits(int64_t value) { return QString("%1").arg(value, 2, 10, QChar('0')); }

QString DateText(const QFileInfo& info) {
  QDateTime created = info.birthTime();
  if (!created.isValid()) created = info.lastModified();
  return created.toString("yyyy-MM-dd hh:mm:ss");
}

bool NameHasPath(const QString& name) {
  return name.contains('/') || name.contains('\\') || name == "." || name == "..";
}

}  // namespace

RecordingsModel::RecordingsModel(QObject* parent)
    : QStandardItemModel(0, kColumnCount, parent), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  setHorizontalHeaderLabels({tr("名称"), tr("时长"), tr("大小"), tr("日期"), tr("更多")});
  reader_.setMaxThreadCount(1);
}

RecordingsModel::~RecordingsModel() {
  *cancelled_ = true;
  reader_.waitForDone();
}

void RecordingsModel::Load(const QString& folder) {
  // What the reader still does for the old rows is of no use now.
  *cancelled_ = true;
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  const quint64 generation = ++generation_;
  pending_ = 0;
  loading_ = true;
  addedWhileLoading_.clear();
  changedWhileLoading_.clear();
  removeRows(0, rowCount());
  std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
  reader_.start([this, folder, generation, cancelled] {
    constexpr int kBatch = 50;
    QVector<Row> rows;
    const QDir dir(folder);
    if (!folder.isEmpty() && dir.exists()) {
      // Name filters ignore case: "X.MP4" is a recording as well.
      for (const QFileInfo& info : dir.entryInfoList({"*.mp4"}, QDir::Files | QDir::Readable, QDir::Name)) {
        rows << Describe(info);
      }
    }
    for (int first = 0; first < rows.size() || first == 0; first += kBatch) {
      if (*cancelled) return;
      const QVector<Row> batch = rows.mid(first, kBatch);
      const bool last = first + kBatch >= rows.size();
      QMetaObject::invokeMethod(this, [this, generation, batch, last] { OnRows(generation, batch, last); },
                                Qt::QueuedConnection);
    }
  });
}

void RecordingsModel::OnRows(quint64 generation, const QVector<Row>& rows, bool last) {
  if (generation != generation_) return;
  QStringList paths;
  paths.reserve(rows.size());
  for (const Row& row : rows) {
    if (addedWhileLoading_.contains(row.path)) continue;
    AppendRow(changedWhileLoading_.contains(row.path) ? Describe(QFileInfo(row.path)) : row);
    paths << row.path;
  }
  ReadDurations(paths);
  if (!last) return;
  loading_ = false;
  addedWhileLoading_.clear();
  changedWhileLoading_.clear();
  emit loaded();
}

void RecordingsModel::Add(const QString& path) {
  const Row row = Describe(QFileInfo(path));
  if (loading_) addedWhileLoading_ << row.path;
  AppendRow(row);
  ReadDurations({row.path});
}

RecordingsModel::Row RecordingsModel::Describe(const QFileInfo& info) {
  return Row{info.absoluteFilePath(), info.fileName(), SizeText(info.size()), DateText(info)};
}

void RecordingsModel::AppendRow(const Row& row) {
  const QString texts[kColumnCount] = {row.name, DurationText(0), row.size, row.date, "..."};
  QList<QStandardItem*> items;
  for (int column = 0; column < kColumnCount; ++column) {
    auto* item = new QStandardItem(texts[column]);
    if (column == kName) {
      item->setData(row.path, PathRole);
    } else {
      item->setTextAlignment(Qt::AlignCenter);
    }
    items << item;
  }
  appendRow(items);
}

void RecordingsModel::ReadDurations(const QStringList& paths) {
  if (paths.isEmpty()) return;
  pending_ += paths.size();
  const quint64 generation = generation_;
  std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
  reader_.start([this, paths, generation, cancelled] {
    // Handed over in batches: a flood of small events would keep the GUI
    // thread from its timers and input as surely as one long one.
    constexpr int kBatch = 25;
    constexpr qint64 kBatchMs = 40;
    QVector<QPair<QString, int64_t>> batch;
    QElapsedTimer since;
    since.start();
    for (const QString& path : paths) {
      if (*cancelled) return;
      int64_t seconds = 0;
      if (!ReadDuration(path, &seconds)) seconds = 0;
      batch.append({path, seconds});
      if (batch.size() < kBatch && since.elapsed() < kBatchMs && path != paths.last()) continue;
      QMetaObject::invokeMethod(this, [this, generation, batch] { OnDurations(generation, batch); },
                                Qt::QueuedConnection);
      batch.clear();
      since.restart();
    }
  });
}

void RecordingsModel::OnDurations(quint64 generation, const QVector<QPair<QString, int64_t>>& durations) {
  if (generation != generation_) return;
  QHash<QString, int> rows;
  rows.reserve(rowCount());
  for (int row = 0; row < rowCount(); ++row) rows.insert(item(row, kName)->data(PathRole).toString(), row);
  for (const auto& duration : durations) {
    const auto row = rows.constFind(duration.first);
    if (row != rows.constEnd()) item(*row, kDuration)->setText(DurationText(duration.second));
  }
  pending_ -= durations.size();
  if (pending_ == 0) emit durationsRead();
}

void RecordingsModel::Refresh(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (loading_) changedWhileLoading_ << absolute;
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row, kName)->data(PathRole).toString() != absolute) continue;
    item(row, kSize)->setText(Describe(QFileInfo(absolute)).size);
    ReadDurations({absolute});
    return;
  }
}

QString RecordingsModel::PathAt(int row) const {
  const QStandardItem* name = item(row, kName);
  return name ? name->data(PathRole).toString() : QString();
}

int RecordingsModel::RowOf(const QString& path) const {
  if (path.isEmpty()) return -1;
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row, kName)->data(PathRole).toString() == path) return row;
  }
  return -1;
}

RecordingsModel::RenameResult RecordingsModel::Rename(int row, const QString& typed) {
  QStandardItem* cell = item(row, kName);
  if (cell == nullptr) return RenameResult::Failed;
  const QFileInfo old_file(cell->data(PathRole).toString());
  const QString old_name = old_file.fileName();
  QString new_name = typed.trimmed();
  RenameResult result = RenameResult::Renamed;
  if (new_name.isEmpty()) {
    result = RenameResult::Empty;
  } else if (NameHasPath(new_name)) {
    result = RenameResult::HasPath;
  } else {
    if (!new_name.endsWith(".mp4", Qt::CaseInsensitive)) new_name += ".mp4";
    const QString new_path = old_file.dir().filePath(new_name);
    if (new_name == old_name) {
      result = RenameResult::Unchanged;
    } else if (!old_file.exists()) {
      result = RenameResult::Missing;
    } else if (QFileInfo::exists(new_path)) {
      result = RenameResult::Exists;
    } else if (!QFile::rename(old_file.filePath(), new_path)) {
      result = RenameResult::Failed;
    } else {
      cell->setData(new_path, PathRole);
      cell->setText(new_name);
      return result;
    }
  }
  cell->setText(old_name);
  return result;
}

RecordingsModel::RemoveResult RecordingsModel::Remove(int row) {
  const QString path = PathAt(row);
  if (path.isEmpty()) return RemoveResult::Missing;
  LOG(INFO) << "File is " << path.toStdString();
  const QFileInfo file(path);
  if (!file.exists() && !file.isSymLink()) {
    LOG(INFO) << "remove failed, the file is gone:" << path.toStdString();
    removeRow(row);
    return RemoveResult::Missing;
  }
  QString in_trash;
  if (QFile::moveToTrash(path, &in_trash)) {
    LOG(INFO) << "moved to the trash: " << in_trash.toStdString();
    removeRow(row);
    return RemoveResult::Removed;
  }
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (!QFile::remove(path)) {
    LOG(INFO) << "remove failed:" << path.toStdString();
    return RemoveResult::Failed;
  }
  LOG(INFO) << "no trash for it, deleted: " << path.toStdString();
  removeRow(row);
  return RemoveResult::Removed;
}

bool RecordingsModel::ReadDuration(const QString& path, int64_t* seconds) {
  if (path.isEmpty()) {
    LOG(ERROR) << "file is empty";
    return false;
  }
  AvFormatInputPtr context;
  const int opened = avformat_open_input(InOut(context), path.toUtf8().constData(), nullptr, nullptr);
  if (opened < 0) {
    LOG(ERROR) << "open file " << path.toStdString() << " failed" << ",error is " << AvErrorText(opened);
    return false;
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->duration != AV_NOPTS_VALUE && stream->time_base.den > 0) {
      *seconds = stream->duration * stream->time_base.num / stream->time_base.den;
    }
    break;
  }
  return true;
}

QString RecordingsModel::DurationText(int64_t s) {
  return QString("%1:%2:%3").arg(TwoDigits(s / 3600), TwoDigits(s % 3600 / 60), TwoDigits(s % 60));
}

QString RecordingsModel::SizeText(qint64 n) {
  constexpr double kKilo = 1024.0;
  if (n > (qint64(1) << 30)) return QString("%1 G").arg(n / (kKilo * kKilo * kKilo), 0, 'f', 2);
  if (n > (qint64(1) << 20)) return QString("%1 M").arg(n / (kKilo * kKilo), 0, 'f', 2);
  if (n > 1024) return QString("%1 K").arg(n / kKilo, 0, 'f', 2);
  return QString("%1 B").arg(n);
}
