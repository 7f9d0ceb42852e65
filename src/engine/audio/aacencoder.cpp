#include "engine/audio/aacencoder.h"

#include <glog/logging.h>

#include <vector>

#include "core/averror.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

AacEncoder::AacEncoder() = default;

AacEncoder::~AacEncoder() {
  Stop();
  Release();
}

int AacEncoder::Init(int channels, int sampleRate, int sampleFormat, int bitRate) {
  if (initialized_) return 0;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    LOG(ERROR) << "find aac encoder failed";
    Release();
    return -1;
  }
  context_.reset(avcodec_alloc_context3(codec));
  if (!context_) {
    LOG(ERROR) << "alloc codec context failed";
    Release();
    return -1;
  }
  AVCodecContext* c = context_.get();
  av_channel_layout_default(&c->ch_layout, channels);
  c->sample_rate = sampleRate;
  c->sample_fmt = static_cast<AVSampleFormat>(sampleFormat);
  c->bit_rate = bitRate;
  c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  c->time_base = AVRational{1, sampleRate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(c, codec, nullptr);
  if (opened < 0) {
    LOG(ERROR) << "open encoder failed (" << codec->name << ")" << ",error is " << AvErrorText(opened);
    Release();
    return -1;
  }
  packet_.reset(av_packet_alloc());
  if (!packet_) {
    LOG(ERROR) << "alloc packet failed";
    Release();
    return -1;
  }
  failed_ = false;
  initialized_ = true;
  return 0;
}

int AacEncoder::FrameSize() const { return context_ ? context_->frame_size : 0; }

int AacEncoder::PushFrame(const AVFrame* frame) {
  if (!initialized_ || frame == nullptr || frame->nb_samples <= 0 ||
      frame->nb_samples > context_->frame_size || frame->format != context_->sample_fmt ||
      frame->ch_layout.nb_channels != context_->ch_layout.nb_channels) {
    return -1;
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queue_.size() < kMaxQueuedFrames) {
      AvFramePtr reference(av_frame_alloc());
      if (reference && av_frame_ref(reference.get(), frame) == 0) {
        queue_.push_back(std::move(reference));
        queued = true;
      }
    }
  }
  if (!queued) ++droppedFrames_;
  worker_.Notify();
  return queued ? 0 : -1;
}

int AacEncoder::Start() {
  if (worker_.IsRunning()) return 0;
  if (!initialized_) return -1;
  return worker_.Start([this] { Run(); }, [this] { Finish(); }) ? 0 : -1;
}

void AacEncoder::Stop() { worker_.Stop(); }

void AacEncoder::Release() {
  initialized_ = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
  }
  context_.reset();
  packet_.reset();
}

// Takes what is queued under the lock, encodes it without.
void AacEncoder::Run() {
  if (!initialized_) return;
  std::vector<AvFramePtr> frames;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (queue_.empty()) return;
      frames.clear();
      for (AvFramePtr& frame : queue_) frames.push_back(std::move(frame));
      queue_.clear();
    }
    for (AvFramePtr& frame : frames) {
      if (failed_) return;
      if (SendAndReceive(context_.get(), frame.get(), packet_.get(), packetCallback, "aac encode failed") != 0) {
        failed_ = true;
        if (errorCallback) errorCallback(-1);
        return;
      }
      ++encodedFrames_;
      frame.reset();
    }
  }
}

void AacEncoder::Finish() {
  if (!initialized_) return;
  Run();
  if (failed_) return;
  if (SendAndReceive(context_.get(), nullptr, packet_.get(), packetCallback, "aac flush failed") != 0 &&
      errorCallback) {
    errorCallback(-1);
  }
}
