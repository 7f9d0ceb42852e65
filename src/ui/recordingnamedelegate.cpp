/*
 * Reports a committed name and its cell through nameTyped, leaving the model untouched; an editor
 * other than a QLineEdit reports nothing.
 */
#include "recordingnamedelegate.h"

#include <QLineEdit>

RecordingNameDelegate::RecordingNameDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void RecordingNameDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
  const auto* line = qobject_cast<const QLineEdit*>(editor);
  if (line == nullptr) return;
  emit nameTyped(index, line->text());
}
