#include "engine/audio/aacencoder.h"

#include <glog/logging.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

AacEncoder::AacEncoder() : queue_(FrameQueue::kAudioCapacity) {}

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
  if (avcodec_open2(c, codec, nullptr) < 0) {
    LOG(ERROR) << "open encoder failed";
    Release();
    return -1;
  }

  bufferSize_ = av_samples_get_buffer_size(nullptr, channels, c->frame_size, c->sample_fmt, 1);
  buffer_.reset(bufferSize_ > 0 ? static_cast<uint8_t*>(av_malloc(bufferSize_)) : nullptr);
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!buffer_ || !frame_ || !packet_) {
    LOG(ERROR) << "alloc frame failed";
    Release();
    return -1;
  }
  frame_->nb_samples = c->frame_size;
  av_channel_layout_default(&frame_->ch_layout, channels);
  frame_->format = c->sample_fmt;
  frame_->sample_rate = sampleRate;
  avcodec_fill_audio_frame(frame_.get(), channels, c->sample_fmt, buffer_.get(), bufferSize_, 1);
  initialized_ = true;
  return 0;
}

int AacEncoder::FrameSize() const { return context_ ? context_->frame_size : 0; }

int AacEncoder::PushFrame(const uint8_t* bytes, int count, const AVFrame* frame) {
  return PushFrame(bytes, count, frame->pts, frame->pkt_dts);
}

int AacEncoder::PushFrame(const uint8_t* bytes, int count, int64_t pts, int64_t dts) {
  if (count <= 0) return -1;
  const bool queued = queue_.Push(bytes, static_cast<uint32_t>(count), pts, dts);
  worker_.Notify();
  return queued ? 0 : -1;
}

int AacEncoder::Start() {
  if (worker_.IsRunning()) return 0;
  if (!initialized_) return -1;
  worker_.Start([this] { Run(); }, [this] { Finish(); });
  return 0;
}

void AacEncoder::Stop() { worker_.Stop(); }

void AacEncoder::Release() {
  initialized_ = false;
  context_.reset();
  frame_.reset();
  packet_.reset();
  buffer_.reset();
  bufferSize_ = 0;
}

int AacEncoder::Encode(const AVFrame* frame) {
  return SendAndReceive(context_.get(), frame, packet_.get(), packetCallback, nullptr);
}

void AacEncoder::Run() {
  if (!initialized_) return;
  DrainFrameQueue(
      queue_, static_cast<uint32_t>(bufferSize_), [this] { return buffer_.get(); },
      [this](const FrameHeader& header) {
        frame_->pts = header.pts;
        frame_->pkt_dts = header.dts;
        const int ret = Encode(frame_.get());
        if (ret == 0) ++encodedFrames_;
        return ret;
      },
      errorCallback);
}

void AacEncoder::Finish() {
  if (!initialized_) return;
  Run();
  Encode(nullptr);
}
