#pragma once

#include <QModelIndex>
#include <QString>
#include <QStyledItemDelegate>

// The editor of a recording's name on the list page. What is typed never
// goes into the model as it is: committing the editor (Enter, the editor
// losing the focus, the view moving on to another cell or closing it)
// hands the text to nameTyped, whose receiver renames the file and lets the
// cell show the file's name. GUI thread only.
class RecordingNameDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit RecordingNameDelegate(QObject* parent = nullptr);

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 signals:
  // The editor of the cell was committed with this text.
  void nameTyped(const QModelIndex& index, const QString& typed) const;
};
