#include "engine/audiographrunner.h"

#include <glog/logging.h>

#include "core/averror.h"
#include "engine/audiograph.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

AudioGraphRunner::~AudioGraphRunner() {
  Stop();
  Release();
}

bool AudioGraphRunner::Allocate() {
  std::lock_guard<std::mutex> lock(mutex_);
  graph_.reset(avfilter_graph_alloc());
  sources_.clear();
  sink_ = nullptr;
  ended_ = false;
  return graph_ != nullptr;
}

AVFilterContext* AudioGraphRunner::AddSource(const char* name, const AudioFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!graph_) return nullptr;
  char args[512];
  AudioSourceArgs(format, args, sizeof(args));
  AVFilterContext* source = nullptr;
  const int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), name, args, nullptr,
                                               graph_.get());
  if (ret < 0) {
    LOG(ERROR) << "abuffer " << name << " cannot be created" << ",error is " << AvErrorText(ret);
    return nullptr;
  }
  sources_.emplace_back(name, source);
  return source;
}

AVFilterContext* AudioGraphRunner::AddSink(const AudioFormat& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!graph_) return nullptr;
  int ret = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph_.get());
  if (ret < 0) {
    LOG(ERROR) << "abuffersink cannot be created" << ",error is " << AvErrorText(ret);
    sink_ = nullptr;
    return nullptr;
  }
  ret = RestrictAudioSink(sink_, output);
  if (ret < 0) {
    LOG(ERROR) << "abuffersink takes no " << AudioLayoutName(output) << " at " << output.sampleRate << " Hz"
               << ",error is " << AvErrorText(ret);
    sink_ = nullptr;  // freed with the graph
    return nullptr;
  }
  return sink_;
}

int AudioGraphRunner::Parse(const std::string& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!graph_ || sink_ == nullptr) return AVERROR(EINVAL);
  std::vector<std::pair<const char*, AVFilterContext*>> links;
  for (const auto& [name, source] : sources_) links.emplace_back(name.c_str(), source);
  return ParseAudioGraph(graph_.get(), description, links, sink_);
}

int AudioGraphRunner::Configure(int frameSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!graph_ || sink_ == nullptr || frameSize < 0) return AVERROR(EINVAL);
  const int ret = avfilter_graph_config(graph_.get(), nullptr);
  if (ret < 0) return ret;
  if (frameSize > 0) av_buffersink_set_frame_size(sink_, static_cast<unsigned>(frameSize));
  built_ = true;
  return 0;
}

int AudioGraphRunner::Push(int index, AVFrame* frame) {
  int ret = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (built_ && !ended_ && index >= 0 && size_t(index) < sources_.size()) {
      ret = av_buffersrc_add_frame_flags(sources_[index].second, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    }
  }
  worker_.Notify();
  return ret;
}

bool AudioGraphRunner::Start() {
  if (!built_) return false;
  return worker_.Start([this] { Drain(); }, [this] { Finish(); });
}

void AudioGraphRunner::Stop() { worker_.Stop(); }

void AudioGraphRunner::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  built_ = false;
  pulled_.clear();
  sources_.clear();
  sink_ = nullptr;
  graph_.reset();
}

AVRational AudioGraphRunner::OutputTimeBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_ != nullptr && built_ ? av_buffersink_get_time_base(sink_) : AVRational{1, 1000000};
}

int AudioGraphRunner::PullLocked() {
  if (!built_) return 0;
  for (;;) {
    AvFramePtr frame(av_frame_alloc());
    if (!frame) return AVERROR(ENOMEM);
    const int ret = av_buffersink_get_frame(sink_, frame.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return ret;
    pulled_.push_back(std::move(frame));
  }
}

void AudioGraphRunner::Deliver(int error) {
  for (AvFramePtr& frame : pulled_) {
    if (frameCallback) frameCallback(frame.get());
  }
  pulled_.clear();
  if (error < 0 && errorCallback) errorCallback(error);
}

void AudioGraphRunner::Drain() {
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = PullLocked();
  }
  Deliver(error);
}

// On the worker, after its loop: the end of every source's stream, then
// whatever the graph gives out up to its own end.
void AudioGraphRunner::Finish() {
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!built_ || ended_) return;
    ended_ = true;
    for (const auto& [name, source] : sources_) {
      const int ret = av_buffersrc_add_frame_flags(source, nullptr, 0);
      if (ret < 0 && error == 0) error = ret;
    }
    const int pulled = PullLocked();
    if (pulled < 0) error = pulled;
  }
  Deliver(error);
}
