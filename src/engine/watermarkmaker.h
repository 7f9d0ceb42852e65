#pragma once

#include <QRect>
#include <QString>
#include <string>

#include "core/avptr.h"
#include "engine/watermarkstyle.h"

// Overlays the watermark picture near the bottom-right corner of each
// converted frame through an FFmpeg filter graph.
//
// Prepare lays the text out on the output frame, draws the picture and
// builds the graph, once, on the owner's thread during set-up; nothing is
// read from the settings or built while frames flow. A graph that cannot be
// built leaves the maker unprepared: the recording goes on without the mark.
//
// Threads: Prepare on the owner's thread; Apply on the screen-capture
// thread only.
class WatermarkMaker {
 public:
  WatermarkMaker() = default;
  ~WatermarkMaker() = default;

  // For frames of frameWidth x frameHeight in pixelFormat (the encoder's
  // input). False, logged once, when the picture or the graph failed.
  bool Prepare(const WatermarkStyle& style, int frameWidth, int frameHeight, int pixelFormat);
  bool IsPrepared() const { return built_; }
  // A new filtered frame owned by the caller; the input is not consumed.
  // False without a graph or for a frame unlike the prepared ones.
  bool Apply(const AVFrame* frame, AVFrame** filtered);

  // Where the picture goes on a width x height frame for a text tw x th.
  static void Placement(int width, int height, int textWidth, int textHeight, int* x, int* y);
  // path quoted for a filter-graph description (movie=...).
  static std::string EscapeForFilterGraph(const std::string& path);
  const QString& ImagePath() const { return imagePath_; }
  // The picture's place on the frame (valid after Prepare drew it).
  const QRect& Box() const { return box_; }

 private:
  bool BuildGraph(int width, int height, int pixelFormat);

  AVFilterContext* sink_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AvFilterGraphPtr graph_;
  bool built_ = false;
  int width_ = 0;
  int height_ = 0;
  int pixelFormat_ = -1;
  QRect box_;
  QString imagePath_;
  std::string escapedPath_;
};
