#pragma once

#include <QStandardItemModel>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QPair>
#include <QVector>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <memory>

// The recordings of the save folder, one row per MP4 file: name, duration,
// size, date and a "..." cell. Each row knows its real file (the name cell
// holds the absolute path under PathRole), so that playing, renaming and
// deleting act on that file whatever the case of its extension and
// wherever the save folder has moved since.
//
// The folder is listed, and the durations read, on a thread of the model's
// own: the rows come in a moment, in a few batches, and each duration fills
// in as it is read ("00:00:00" until then, and for a file that is not a
// readable recording). A row added by Add is there at once.
//
// Threads: the thread that made the model (the GUI thread), except the
// duration reader.
class RecordingsModel : public QStandardItemModel {
  Q_OBJECT

 public:
  enum Column { kName, kDuration, kSize, kDate, kMore, kColumnCount };
  static constexpr int PathRole = Qt::UserRole + 1;

  enum class RenameResult {
    Renamed,
    Unchanged,  // the same name, or only the extension was left out
    Empty,      // nothing but blanks
    HasPath,    // a separator, "." or ".."
    Exists,     // another file has that name
    Missing,    // the row's file is no longer there
    Failed,     // the system refused
  };

  enum class RemoveResult {
    Removed,
    Missing,  // the file was gone already; the row goes
    Failed,   // the system refused (in use, a read-only folder); the row stays
  };

  explicit RecordingsModel(QObject* parent = nullptr);
  // Waits for the file the reader has open.
  ~RecordingsModel() override;

  // Rows for the folder's MP4 files (the extension in any case) in name
  // order, in place of the rows there are; none when the folder does not
  // exist. loaded follows once every row is in.
  void Load(const QString& folder);
  // A new last row for the file.
  void Add(const QString& path);
  // The file changed (an interrupted recording was finished): its row's
  // size and duration are read again; a row still being listed gets them
  // when it comes.
  void Refresh(const QString& path);
  QString PathAt(int row) const;
  // The row of the file, -1 when it has none.
  int RowOf(const QString& path) const;
  // Renames the row's file to the name typed (".mp4" added when missing)
  // in the same folder; the name cell shows the file's name afterwards.
  RenameResult Rename(int row, const QString& typed);
  // Moves the row's file to the desktop's trash, or deletes it where there
  // is no trash (or the trash refuses it), and takes the row out. A file
  // that is gone already takes its row with it; one that cannot be deleted
  // keeps its row, so that the list still shows what is on the disk
  // (logged).
  RemoveResult Remove(int row);
  bool IsLoading() const { return loading_; }
  // Every row is in and every duration read.
  bool IsSettled() const { return !loading_ && pending_ == 0; }

  // The duration of the file's video stream in whole seconds; false when
  // the file does not open as a recording.
  static bool ReadDuration(const QString& path, int64_t* seconds);
  static QString DurationText(int64_t seconds);
  static QString SizeText(qint64 bytes);

 signals:
  // The rows of the folder Load was given are all in.
  void loaded();
  // Every duration asked for so far is in.
  void durationsRead();

 private:
  struct Row {
    QString path;
    QString name;
    QString size;
    QString date;
  };

  static Row Describe(const QFileInfo& info);
  void AppendRow(const Row& row);
  void OnRows(quint64 generation, const QVector<Row>& rows, bool last);
  void ReadDurations(const QStringList& paths);
  void OnDurations(quint64 generation, const QVector<QPair<QString, int64_t>>& durations);

  QThreadPool reader_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  quint64 generation_ = 0;
  bool loading_ = false;
  int pending_ = 0;
  // Rows that Add put in while the folder was being listed.
  QStringList addedWhileLoading_;
  // Files that changed while the folder was being listed.
  QStringList changedWhileLoading_;
};
