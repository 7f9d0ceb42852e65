#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

// Where and how the watermark text goes on one output frame.
struct TextLayout {
  QFont font;         // the font the text is drawn with
  QRect box;          // the picture's place on the frame: text plus 10 px each side
  int textWidth = 0;  // advance of the measured text (its first 50 characters)
};

// Lays the text out for a frameWidth x frameHeight frame. fontDescription
// is QFont::toString(); when empty, the text is set in bold "Microsoft
// YaHei UI" at 3/4 of an eighth of the frame height. The box sits 50 px
// above the bottom edge against the right edge, as far as the frame allows;
// a font too large for the frame is scaled down until the box fits in it.
TextLayout LayOutText(const QString& text, const QString& fontDescription, int frameWidth, int frameHeight);

// Draws the text in the layout's font and colour (red when invalid) into a
// transparent picture of the box's size and saves it at path (format from
// the extension). Returns whether it was saved.
bool MakeTextImage(const QString& text, const TextLayout& layout, const QColor& color, const QString& path);
