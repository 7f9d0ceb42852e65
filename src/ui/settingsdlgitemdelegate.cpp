#include "settingsdlgitemdelegate.h"

#include <QPainter>

namespace {

const int kItemHeight = 40;
// The name's box: 10 pixels below the item's top, 20 pixels high.
const int kTextTop = 10;
const int kTextBottom = 30;
const int kTextIndent = 10;

const QColor kSelectedColor(245, 245, 245);

}  // namespace

SettingsDlgItemDelegate::SettingsDlgItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

SettingsDlgItemDelegate::~SettingsDlgItemDelegate() = default;

void SettingsDlgItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  if (!index.isValid()) return;
  const QRect item = option.rect;
  if (option.state & QStyle::State_Selected) painter->fillRect(item, kSelectedColor);

  QRect text_rect = item;
  text_rect.setLeft(item.left() + item.width() / 5 + kTextIndent);
  text_rect.setTop(item.top() + kTextTop);
  text_rect.setBottom(item.top() + kTextBottom);
  // The painter's own pen: the list's text colour.
  painter->drawText(text_rect, Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
}

QSize SettingsDlgItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(kItemHeight);
  return size;
}
