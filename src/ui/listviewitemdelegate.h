#pragma once

#include <QStyledItemDelegate>

// Paints the main window's sidebar entries: an icon and a text, the
// selected entry on a light background with its own icon and green text.
// Each item carries its text, the path of its normal icon (Qt::UserRole + 1)
// and of its selected icon (Qt::UserRole + 2).
class ListviewItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ListviewItemDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
