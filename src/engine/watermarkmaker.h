#pragma once

#include <QString>
#include <string>

#include "core/avptr.h"
#include "engine/textimage.h"

// Overlays the watermark picture near the bottom-right corner of each
// converted frame through an FFmpeg filter graph built on the first frame.
//
// Threads: Prepare on the owner's thread during set-up; Apply on the
// screen-capture thread only.
class WatermarkMaker {
 public:
  WatermarkMaker() = default;
  ~WatermarkMaker() = default;

  // Draws the picture (width x height) into the temp folder. Always true.
  bool Prepare(const std::string& utf8Text, const WatermarkStyle& style, int width, int height);
  // The same in the style of the settings.
  bool Prepare(const std::string& utf8Text, int width, int height);
  // A new filtered frame owned by the caller; the input is not consumed.
  bool Apply(const AVFrame* frame, AVFrame** filtered);

  // Where the picture goes on a width x height frame for a text tw x th.
  static void Placement(int width, int height, int textWidth, int textHeight, int* x, int* y);
  // path quoted for a filter-graph description (movie=...).
  static std::string EscapeForFilterGraph(const std::string& path);
  const QString& ImagePath() const { return imagePath_; }

 private:
  bool BuildGraph(const AVFrame* frame);

  AVFilterContext* sink_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AvFilterGraphPtr graph_;
  bool built_ = false;
  QString text_;
  QFont font_;
  QString imagePath_;
  std::string escapedPath_;
};
