/*
 * Draws the watermark text into a picture file, then lays that picture over frames with an FFmpeg
 * filter graph. Prepare writes the file and has BuildGraph wire source, overlay and sink for one
 * frame size and pixel format; Apply then pushes a frame into the source and pulls the result from
 * the sink. built_ ties the two together: it is set only once the graph is fully configured, so
 * after a failed Prepare, Apply turns frames down.
 */
#include "engine/watermarkmaker.h"

#include <glog/logging.h>

#include <QDir>
#include <cstring>

#include "core/appsettings.h"
#include "core/averror.h"
#include "engine/textimage.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

std::string BackslashEscape(const std::string& text, const char* specials) {
  std::string out;
  for (char c : text) {
    if (std::strchr(specials, c) != nullptr) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The option value is escaped first because the graph parser strips its own level before the
// filter reads the option. C:/a becomes C\:/a and then C\\:/a: the second pass doubles the
// backslash that the first one added.
std::string WatermarkMaker::EscapeForFilterGraph(const std::string& path) {
  // Two levels: the movie filter's option value (where an unescaped '='
  // would turn the path's start into an option name), then the graph
  // description.
  return BackslashEscape(BackslashEscape(path, "\\':="), "\\'[],;");
}

// Leaves 20 pixels to the right of the text and 50 below it: a 300 x 60 text on a 1920 x 1080
// frame goes to 1600, 970. On a frame 200 wide, x would be -120 and becomes 0.
void WatermarkMaker::Placement(int width, int height, int textWidth, int textHeight, int* x, int* y) {
  *x = width - (textWidth + 20);
  if (*x <= 0) *x = 0;
  *y = height - textHeight - 50;
  if (*y <= 0) *y = 0;  // keep the picture inside a short frame
}

bool WatermarkMaker::Prepare(const WatermarkStyle& style, int frameWidth, int frameHeight, int pixelFormat) {
  graph_.reset();
  built_ = false;
  const QString text = QString::fromStdString(style.text);
  const QString tempDir = QString::fromStdString(AppSettings::GetTempDir());
  QDir().mkpath(tempDir);
  // The name is joined on without a separator, so the folder has to end in one.
  imagePath_ = QDir::fromNativeSeparators(tempDir + "textwater" + ".png");
  escapedPath_ = EscapeForFilterGraph(imagePath_.toStdString());
  const TextLayout layout = LayOutText(text, QString::fromStdString(style.font), frameWidth, frameHeight);
  box_ = layout.box;
  // The picture must be on disk before BuildGraph runs, as the movie filter opens it while the
  // graph is parsed.
  if (!MakeTextImage(text, layout, QColor(QString::fromStdString(style.color)), imagePath_)) {
    LOG(ERROR) << "watermark picture cannot be saved, recording without the watermark";
    return false;
  }
  if (!BuildGraph(frameWidth, frameHeight, pixelFormat)) {
    LOG(ERROR) << "watermark filter cannot be built, recording without the watermark";
    graph_.reset();
    return false;
  }
  return true;
}

bool WatermarkMaker::BuildGraph(int width, int height, int pixelFormat) {
  // The movie input delivers a single picture; overlay by default goes on repeating the last one,
  // so later frames get it too.
  const std::string description = "movie=" + escapedPath_ + "[watermark];[in][watermark]overlay=" +
                                  std::to_string(box_.x()) + ":" + std::to_string(box_.y()) + " [out]";

  graph_.reset(avfilter_graph_alloc());
  source_ = sink_ = nullptr;
  if (!graph_) return false;
  char args[512];
  snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d", width, height, pixelFormat, 1,
           30);
  int created = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                             graph_.get());
  if (created < 0) {
    LOG(ERROR) << "Cannot create buffer source" << ",error is " << AvErrorText(created);
    return false;
  }
  created = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph_.get());
  if (created < 0) {
    LOG(ERROR) << "Cannot create buffer sink" << ",error is " << AvErrorText(created);
    return false;
  }
  // Holds the sink to the input's pixel format; otherwise the graph could settle on another one
  // for its output.
  const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(pixelFormat), AV_PIX_FMT_NONE};
  av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);

  AvFilterInOutPtr outputs(avfilter_inout_alloc());
  AvFilterInOutPtr inputs(avfilter_inout_alloc());
  if (!outputs || !inputs) {
    LOG(ERROR) << "graph parse " << ",error is " << AvErrorText(AVERROR(ENOMEM));
    return false;
  }
  // The names look swapped because they are seen from the parsed text: its [in] is fed by the
  // source's output, its [out] ends in the sink's input. They are duplicated because FFmpeg frees
  // them with the lists.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  int ret = avfilter_graph_parse_ptr(graph_.get(), description.c_str(), InOut(inputs), InOut(outputs), nullptr);
  if (ret < 0) {
    LOG(ERROR) << "graph parse " << ",error is " << AvErrorText(ret);
    return false;
  }
  ret = avfilter_graph_config(graph_.get(), nullptr);
  if (ret < 0) {
    LOG(ERROR) << "graph config failed," << ",error is " << AvErrorText(ret);
    return false;
  }
  width_ = width;
  height_ = height;
  pixelFormat_ = pixelFormat;
  built_ = true;
  LOG(INFO) << "filter inits successfully";
  return true;
}

bool WatermarkMaker::Apply(const AVFrame* frame, AVFrame** filtered) {
  // The buffer source was configured for exactly this size and format, so a frame that differs in
  // either is refused.
  if (!built_ || frame->width != width_ || frame->height != height_ || frame->format != pixelFormat_) {
    return false;
  }
  // KEEP_REF leaves the caller's reference in place, which is what makes the const_cast
  // acceptable.
  int ret = av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(frame), AV_BUFFERSRC_FLAG_KEEP_REF);
  if (ret < 0) {
    LOG(ERROR) << "add frame flags failed," << ",error is " << AvErrorText(ret);
    return false;
  }
  AVFrame* out = av_frame_alloc();
  // A failed allocation takes the same way out as a failed filter; *filtered is written only on
  // success.
  ret = out != nullptr ? av_buffersink_get_frame(sink_, out) : AVERROR(ENOMEM);
  if (ret < 0) {
    av_frame_free(&out);
    LOG(ERROR) << "get frame failed," << ",error is " << AvErrorText(ret);
    return false;
  }
  *filtered = out;
  return true;
}
