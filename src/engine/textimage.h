#pragma once

#include <QString>

// Draws the watermark text into a transparent width x height picture and
// saves it at path (format from the extension). Returns whether it was saved.
bool MakeTextImage(const QString& text, int width, int height, const QString& path);
