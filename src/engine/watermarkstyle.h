#pragma once

#include <string>

// What the watermark says and how it looks, taken from the settings when a
// recording starts so that nothing reads them while it runs.
struct WatermarkStyle {
  std::string text;   // UTF-8; empty for no watermark
  std::string font;   // QFont::toString(); empty: a bold face sized to the frame
  std::string color;  // "#rrggbb"; empty or unreadable: red
};
