#include "engine/textimage.h"

#include <glog/logging.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "engine/watermarkmaker.h"

namespace {

constexpr int kPadding = 10;       // each side of the text
constexpr int kMeasuredChars = 50;

QFont ChooseFont(const QString& description, int frameHeight) {
  QFont font;
  if (!description.isEmpty() && font.fromString(description)) {
    LOG(INFO) << "font is " << font.family().toStdString() << ",is bold " << (font.weight() > 57 ? 1 : 0);
    return font;
  }
  font.setPixelSize(std::max(1, frameHeight / 8 * 3 / 4));
  font.setFamily("Microsoft YaHei UI");
  font.setWeight(75);
  return font;
}

QSize BoxSize(const QString& measured, const QFont& font, int* textWidth) {
  const QFontMetrics metrics(font);
  *textWidth = metrics.horizontalAdvance(measured);
  // Glyphs from a fallback font (Chinese in a Latin face) may reach beyond
  // the face's own line height.
  const int height = std::max(metrics.height(), metrics.boundingRect(measured).height());
  return QSize(*textWidth + 2 * kPadding, height);
}

}  // namespace

TextLayout LayOutText(const QString& text, const QString& fontDescription, int frameWidth, int frameHeight) {
  TextLayout layout;
  layout.font = ChooseFont(fontDescription, frameHeight);
  const QString measured = text.left(kMeasuredChars);
  QSize size = BoxSize(measured, layout.font, &layout.textWidth);
  for (int round = 0; round < 32 && (size.width() > frameWidth || size.height() > frameHeight); ++round) {
    const int pixels = layout.font.pixelSize() > 0 ? layout.font.pixelSize() : QFontInfo(layout.font).pixelSize();
    if (pixels <= 1) break;
    const double scale = std::min(double(frameWidth) / size.width(), double(frameHeight) / size.height());
    layout.font.setPixelSize(std::max(1, std::min(pixels - 1, int(pixels * scale))));
    size = BoxSize(measured, layout.font, &layout.textWidth);
  }
  size = size.boundedTo(QSize(frameWidth, frameHeight));
  int x = 0;
  int y = 0;
  WatermarkMaker::Placement(frameWidth, frameHeight, layout.textWidth, size.height(), &x, &y);
  layout.box = QRect(QPoint(x, y), size);
  return layout;
}

bool MakeTextImage(const QString& text, const TextLayout& layout, const QColor& color, const QString& path) {
  if (layout.box.isEmpty()) return false;
  QImage image(layout.box.size(), QImage::Format_ARGB32);
  image.fill(0);  // fully transparent

  QPainter painter(&image);
  painter.setPen(QPen(color.isValid() ? color : QColor(Qt::red), 1));
  painter.setFont(layout.font);
  painter.drawText(QRect(kPadding, 0, layout.textWidth, layout.box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
  painter.end();
  return image.save(path);
}
