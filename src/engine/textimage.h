#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// How the watermark text looks: an invalid colour draws red, a font
// without a family a bold one three quarters of the picture's height.
struct WatermarkStyle {
  QColor color;
  QFont font;

  // The colour and font the user chose in the settings.
  static WatermarkStyle FromStore();
};

// Draws the watermark text into a transparent width x height picture and
// saves it at path (format from the extension). Returns whether it was saved.
bool MakeTextImage(const QString& text, const WatermarkStyle& style, int width, int height, const QString& path);
// The same in the style of the settings.
bool MakeTextImage(const QString& text, int width, int height, const QString& path);
