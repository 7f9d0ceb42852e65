#include "monitorlistviewitemdelegate.h"

#include <QListWidget>
#include <QPainter>
#include <QPixmap>

MonitorListviewItemDelegate* MonitorListviewItemDelegate::ShowAsTiles(QListWidget* list, QObject* owner) {
  auto* delegate = new MonitorListviewItemDelegate(owner);
  list->setItemDelegate(delegate);
  list->setStyleSheet("background:#F6F6F6");
  list->setSpacing(10);
  list->setViewMode(QListView::IconMode);
  list->setMovement(QListView::Static);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // The delegate lights up the tile under the mouse.
  list->viewport()->setAttribute(Qt::WA_Hover, true);
  return delegate;
}

namespace {

const int kTileWidth = 200;
const int kTileHeight = 130;
// The preview sits 20 pixels in from the tile's sides and 10 below its top;
// the name starts 20 pixels below the preview.
const int kPreviewLeft = 20;
const int kPreviewTop = 10;
const int kNameGap = 20;
const qreal kCornerRadius = 5;

const QColor kHighlightColor(239, 239, 239);
const QColor kNameColor(86, 86, 86);

}  // namespace

MonitorListviewItemDelegate::MonitorListviewItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

MonitorListviewItemDelegate::~MonitorListviewItemDelegate() = default;

void MonitorListviewItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  if (!index.isValid()) return;
  const QRect tile = option.rect;
  const QString name = index.data(Qt::DisplayRole).toString();
  const QVariant preview_value = index.data(kMonitorPreviewRole);
  const QPixmap preview =
      preview_value.canConvert<QPixmap>() ? preview_value.value<QPixmap>() : QPixmap();

  painter->save();
  if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
    painter->fillRect(tile, kHighlightColor);
  }

  const QRect preview_rect(tile.x() + kPreviewLeft, tile.y() + kPreviewTop,
                           tile.width() - 2 * kPreviewLeft, tile.height() - 40);
  // A texture brush tiles from the painter's origin; anchor it at the
  // preview's corner so that the preview shows the picture from its top-left.
  QBrush brush(preview);
  brush.setTransform(QTransform::fromTranslate(preview_rect.x(), preview_rect.y()));
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  painter->setBrush(brush);
  painter->drawRoundedRect(preview_rect, kCornerRadius, kCornerRadius, Qt::AbsoluteSize);

  // The name is centred under the preview.
  const QRect name_rect(preview_rect.x(), tile.y() + preview_rect.height() + kPreviewTop + kNameGap,
                        preview_rect.width(), tile.height());
  painter->setPen(kNameColor);
  // A name wider than the preview (a window's title) is cut short.
  const QString shown = painter->fontMetrics().elidedText(name, Qt::ElideRight, name_rect.width());
  painter->drawText(name_rect, Qt::AlignHCenter | Qt::AlignTop, shown);
  painter->restore();
}

QSize MonitorListviewItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(kTileHeight);
  size.setWidth(kTileWidth);
  return size;
}
