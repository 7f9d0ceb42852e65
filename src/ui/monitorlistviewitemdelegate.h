#pragma once

#include <QStyledItemDelegate>

class QListWidget;

// The screen and window choosers' tiles: a 160 x 90 preview with rounded
// corners and the monitor's name or window's title centred below it (cut
// short with "…" where wider than the preview), on a light grey background when the
// tile is selected or under the mouse. An item carries its name in
// Qt::DisplayRole and its preview (a QPixmap) in kMonitorPreviewRole.
// GUI thread only.
class MonitorListviewItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Shows `list` as a grid of these tiles, one selectable, the tile under
  // the mouse lit; the delegate belongs to `owner`.
  static MonitorListviewItemDelegate* ShowAsTiles(QListWidget* list, QObject* owner);

  static constexpr int kMonitorPreviewRole = Qt::UserRole + 1;
  static constexpr int kMonitorHandleRole = Qt::UserRole + 2;

  explicit MonitorListviewItemDelegate(QObject* parent);
  ~MonitorListviewItemDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Every tile is 200 x 130.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
