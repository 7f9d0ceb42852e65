/*
 * Draws one piece of text on a transparent picture and saves it to a file, returning whether the
 * save worked. The shorter overload takes colour and font from the settings store; the longer one
 * does the drawing and replaces a missing colour or font.
 */
#include "engine/textimage.h"

#include <glog/logging.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>

#include "core/appsettings.h"

WatermarkStyle WatermarkStyle::FromStore() {
  AppSettings& store = AppSettings::Instance();
  return WatermarkStyle{store.GetWatermarkColor(), store.GetWatermarkFont()};
}

bool MakeTextImage(const QString& text, int width, int height, const QString& path) {
  return MakeTextImage(text, WatermarkStyle::FromStore(), width, height, path);
}

bool MakeTextImage(const QString& text, const WatermarkStyle& style, int width, int height, const QString& path) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(0);  // fully transparent

  QPainter painter(&image);
  QColor color = style.color;
  if (!color.isValid()) color = Qt::red;
  painter.setPen(QPen(color, 1));

  QFont font = style.font;
  if (!font.family().isEmpty()) {
    LOG(INFO) << "font is " << font.family().toStdString() << ",is bold " << (font.weight() > 57 ? 1 : 0);
  } else {
    font = painter.font();
    // The fallback font scales with the picture: a height of 40 gives 30 pixels.
    font.setPixelSize(height * 3 / 4);
    font.setFamily("Microsoft YaHei UI");
    font.setWeight(75);
  }
  painter.setFont(font);

  // Only the first 50 characters count towards the width of the text rectangle.
  const int textWidth = QFontMetrics(font).horizontalAdvance(text.left(50));
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 0));
  painter.drawRoundedRect(QRect(0, 0, textWidth + 20, height), 10, 10, Qt::AbsoluteSize);
  // Brings back the coloured pen; with NoPen still set the text would not show.
  painter.restore();
  painter.drawText(QRect(10, 0, textWidth, height), Qt::AlignLeft | Qt::AlignVCenter, text);
  painter.end();
  return image.save(path);
}
