#include "engine/filteraresample.h"

#include <glog/logging.h>

#include "core/averror.h"
#include "engine/audiograph.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

std::string filter_aresample::Description(const AudioFormat& output) {
  return "aresample=" + std::to_string(output.sampleRate) + ",aformat=sample_fmts=" +
         SampleFormatName(output.sampleFormat) +
         ":channel_layouts=" + AudioLayoutName(output);
}

filter_aresample::~filter_aresample() { Stop(); }

int filter_aresample::Fail() {
  graph_.reset();
  input_ = AudioFormat{};
  output_ = AudioFormat{};
  initialized_ = false;
  return -1;
}

int filter_aresample::Init(const AudioFormat& input, const AudioFormat& output, int index) {
  if (initialized_) {
    LOG(ERROR) << "filter aresample has inited";
    return 0;
  }
  index_ = index;
  input_ = input;
  output_ = output;
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) {
    LOG(ERROR) << "graph alloc failed";
    return Fail();
  }
  char args[512];
  AudioSourceArgs(input_, args, sizeof(args));
  if (avfilter_graph_create_filter(&input_.filter, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                   graph_.get()) < 0) {
    LOG(ERROR) << "graph create in filter failed";
    return Fail();
  }
  if (avfilter_graph_create_filter(&output_.filter, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, graph_.get()) < 0) {
    LOG(ERROR) << "graph create out filter failed";
    return Fail();
  }
  RestrictAudioSink(output_.filter, output_);

  if (ParseAudioGraph(graph_.get(), Description(output_), {{"in", input_.filter}}, output_.filter) < 0) {
    LOG(ERROR) << "filter graph parse ptr failed";
    return Fail();
  }
  if (avfilter_graph_config(graph_.get(), nullptr) < 0) {
    LOG(ERROR) << "graph config failed";
    return Fail();
  }
  pulled_.reset(av_frame_alloc());
  initialized_ = true;
  LOG(INFO) << "aresample inits successfully";
  return 0;
}

int filter_aresample::PushFrame(AVFrame* frame) {
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(graphMutex_);
    if (!initialized_) return -1;  // a failed graph is never fed
    const int ret = av_buffersrc_add_frame_flags(input_.filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
      LOG(ERROR) << "av_buffersrc_add_frame_flags failed:" << AvErrorText(ret);
      result = -1;
    }
  }
  worker_.Notify();
  return result;
}

int filter_aresample::Start() {
  if (!initialized_) {
    LOG(ERROR) << "fiter aresample start failed since it's not inited";
    return -1;
  }
  if (worker_.IsRunning()) {
    LOG(ERROR) << "filter aresample is running";
    return 0;
  }
  worker_.Start([this] { Pull(); });
  return 0;
}

int filter_aresample::Stop() {
  if (!initialized_ || !worker_.IsRunning()) return 0;
  worker_.Stop();
  return 0;
}

AVRational filter_aresample::OutputTimeBase() const {
  return output_.filter != nullptr ? av_buffersink_get_time_base(output_.filter) : AVRational{1, 1000000};
}

void filter_aresample::Pull() {
  std::lock_guard<std::mutex> lock(graphMutex_);
  while (worker_.IsRunning()) {
    const int ret = av_buffersink_get_frame(output_.filter, pulled_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      if (errorCallback) errorCallback(ret, index_);
      break;
    }
    if (frameCallback) frameCallback(pulled_.get(), index_);
    av_frame_unref(pulled_.get());
  }
}
