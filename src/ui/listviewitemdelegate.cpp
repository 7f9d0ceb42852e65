#include "listviewitemdelegate.h"

#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kIconSize = 30;
constexpr int kIconColumn = 50;

}  // namespace

ListviewItemDelegate::ListviewItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void ListviewItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  if (!index.isValid()) return;
  QRect r = option.rect;
  const QString text = index.data(Qt::DisplayRole).toString();
  QString icon = index.data(Qt::UserRole + 1).toString();

  painter->save();
  if (option.state & QStyle::State_Selected) {
    painter->fillRect(r, QColor(245, 245, 245));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QColor(7, 193, 96));
    icon = index.data(Qt::UserRole + 2).toString();
  } else {
    painter->setPen(QColor(102, 102, 102));
  }
  r.setLeft(r.width() / 9);

  QRect icon_area(r.left(), r.top(), kIconColumn, r.height());
  QRect icon_rect(0, 0, kIconSize, kIconSize);
  icon_rect.moveCenter(icon_area.center());
  painter->drawPixmap(icon_rect, QPixmap(icon));

  QRect text_rect(QPoint(r.left() + kIconColumn, r.top()), r.bottomRight());
  if (index.row() == 1) text_rect.setBottom(text_rect.bottom() - 6);
  painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text);
  painter->restore();
}

QSize ListviewItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(166);
  size.setHeight(70);
  return size;
}
