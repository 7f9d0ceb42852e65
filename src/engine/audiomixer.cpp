#include "engine/audiomixer.h"

#include <glog/logging.h>

#include "engine/audiograph.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

AudioMixer::~AudioMixer() {
  Stop();
  Release();
}

int AudioMixer::Fail() {
  LOG(ERROR) << "filter init failed";
  Release();
  return -1;
}

int AudioMixer::Init(const AudioFormat& input0, const AudioFormat& input1,
                     const AudioFormat& output) {
  if (initialized_) return 0;
  inputs_[0] = input0;
  inputs_[1] = input1;
  output_ = output;
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) return Fail();

  const char* names[] = {"in0", "in1"};
  const char* errors[] = {"create filter ctx 0 failed", "create filter ctx 1 failed"};
  for (int i = 0; i < 2; ++i) {
    char args[512];
    AudioSourceArgs(inputs_[i], args, sizeof(args));
    if (avfilter_graph_create_filter(&inputs_[i].filter, avfilter_get_by_name("abuffer"), names[i], args,
                                     nullptr, graph_.get()) < 0) {
      LOG(ERROR) << errors[i];
      return Fail();
    }
  }
  if (avfilter_graph_create_filter(&output_.filter, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, graph_.get()) < 0) {
    LOG(ERROR) << "create filter out ctx failed";
    return Fail();
  }
  RestrictAudioSink(output_.filter, output_);
  if (ParseAudioGraph(graph_.get(), kDescription, {{"in0", inputs_[0].filter}, {"in1", inputs_[1].filter}},
                      output_.filter) < 0 ||
      avfilter_graph_config(graph_.get(), nullptr) < 0) {
    return Fail();
  }
  pulled_.reset(av_frame_alloc());
  initialized_ = true;
  return 0;
}

int AudioMixer::PushFrame(AVFrame* frame, int index) {
  if (!worker_.IsRunning() || !initialized_) {
    LOG(ERROR) << "audio mixer doesn't init or run";
    return -1;
  }
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(graphMutex_);
    bool added = false;
    if ((index == 0 || index == 1) && inputs_[index].filter != nullptr) {
      added = av_buffersrc_add_frame_flags(inputs_[index].filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
      if (!added) LOG(ERROR) << "add frame flag failed";
    }
    if (!added) {
      LOG(ERROR) << "add frame failed";
      result = -1;
    }
  }
  worker_.Notify();
  return result;
}

int AudioMixer::Start() {
  if (!initialized_) return -1;
  if (!worker_.IsRunning()) worker_.Start([this] { Pull(); });
  return 0;
}

int AudioMixer::Stop() {
  if (!initialized_ || !worker_.IsRunning()) return 0;
  worker_.Stop();
  Release();
  return 0;
}

AVRational AudioMixer::OutputTimeBase() const {
  std::lock_guard<std::mutex> lock(graphMutex_);
  return output_.filter != nullptr ? av_buffersink_get_time_base(output_.filter) : AVRational{1, 1000000};
}

void AudioMixer::Release() {
  std::lock_guard<std::mutex> lock(graphMutex_);
  initialized_ = false;
  pulled_.reset();
  graph_.reset();
  inputs_[0] = inputs_[1] = output_ = AudioFormat{};
}

void AudioMixer::Pull() {
  std::lock_guard<std::mutex> lock(graphMutex_);
  while (worker_.IsRunning() && pulled_) {
    const int ret = av_buffersink_get_frame(output_.filter, pulled_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      LOG(ERROR) << "avfilter get frame error";
      break;
    }
    if (frameCallback) frameCallback(pulled_.get(), -1);
    av_frame_unref(pulled_.get());
  }
}
