#include "engine/video/h264encoder.h"

#include <glog/logging.h>

#include <algorithm>

#include "capture/displaymode.h"
#include "core/averror.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

H264Encoder::H264Encoder(H264EncoderTraits traits) : traits_(std::move(traits)) {}

H264Encoder::~H264Encoder() { Release(); }

int H264Encoder::GopSize(int keyFrameSeconds, AVRational frameRate) {
  if (keyFrameSeconds == 0) return 250;
  // Whole frames nearest to the interval: 60 for 2 s at 29.97.
  return std::max(1, static_cast<int>((int64_t(keyFrameSeconds) * frameRate.num + frameRate.den / 2) /
                                      std::max(frameRate.den, 1)));
}

int H264Encoder::QMax(int quality) {
  const int q = std::clamp(quality, 0, 100);
  return kQMin + (100 - q) * 15 / 100;
}

int H264Encoder::QualityOfQuantiser(int quantiser) { return 100 - std::clamp(quantiser, 0, 51) * 100 / 51; }

int H264Encoder::OpenAtDisplaySize(const AVCodec* codec, AVDictionary** options) {
  AvCodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) {
    LOG(ERROR) << "alloc context for encoder failed";
    return -1;
  }
  const ScreenRect& mode = DisplayModeRect();
  context->codec_id = AV_CODEC_ID_H264;
  context->codec_type = AVMEDIA_TYPE_VIDEO;
  context->pix_fmt = AV_PIX_FMT_NV12;
  context->width = RectWidth(mode);
  context->height = RectHeight(mode);
  context->time_base = AVRational{1, 30};
  context->framerate = AVRational{30, 1};
  return avcodec_open2(context.get(), codec, options);
}

int H264Encoder::Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) {
  if (initialized_) return 0;
  codec_ = avcodec_find_encoder_by_name(traits_.codecName.c_str());
  if (codec_ == nullptr) {
    LOG(ERROR) << "x264 not found (" << traits_.codecName << ")";
    Release();
    return 2;
  }
  context_.reset(avcodec_alloc_context3(codec_));
  if (!context_) {
    LOG(ERROR) << "alloc context3 failed (" << traits_.codecName << ")";
    Release();
    return 3;
  }
  if (frameRate.num <= 0 || frameRate.den <= 0) frameRate = AVRational{25, 1};
  if (traits_.logFrameRate) {
    if (frameRate.den == 1) {
      LOG(INFO) << "The framerate is " << frameRate.num;
    } else {
      LOG(INFO) << "The framerate is " << frameRate.num << "/" << frameRate.den;
    }
  }

  AVCodecContext* c = context_.get();
  c->codec_id = AV_CODEC_ID_H264;
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  c->pix_fmt = static_cast<AVPixelFormat>(traits_.pixelFormat);
  c->width = width;
  c->height = height;
  c->time_base = traits_.captureTimeBase ? AVRational{1, 1000000} : av_inv_q(frameRate);
  c->framerate = frameRate;
  c->gop_size = GopSize(keyFrameSeconds, frameRate);
  c->qmin = kQMin;
  c->qmax = QMax(quality);
  c->max_b_frames = 0;
  c->has_b_frames = 0;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (traits_.clearClosedGop) c->flags &= ~AV_CODEC_FLAG_CLOSED_GOP;

  AvDictionaryPtr options;
  for (const auto& [key, value] : traits_.options) av_dict_set(InOut(options), key.c_str(), value.c_str(), 0);
  if (!traits_.qualityOption.empty()) {
    av_dict_set_int(InOut(options), traits_.qualityOption.c_str(), QualityOfQuantiser(c->qmax), 0);
  }
  if (c->qmin == c->qmax && !traits_.fixedQuantiserOptions.empty()) {
    av_dict_set_int(InOut(options), "qp", c->qmin, 0);
    for (const auto& [key, value] : traits_.fixedQuantiserOptions) {
      av_dict_set(InOut(options), key.c_str(), value.c_str(), 0);
    }
  }
  const int opened = avcodec_open2(c, codec_, InOut(options));
  if (opened < 0) {
    LOG(ERROR) << "avcodec open failed (" << traits_.codecName << ")" << ",error is " << AvErrorText(opened);
    Release();
    return 4;
  }

  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  bufferSize_ = av_image_get_buffer_size(c->pix_fmt, width, height, 1);
  if (!frame_ || !packet_ || bufferSize_ <= 0 || !SizeQueue(bufferSize_)) {
    // Reported as a failure: an encoder without a picture buffer cannot run.
    LOG(ERROR) << "av malloc failed";
    Release();
    return 5;
  }
  frame_->format = c->pix_fmt;
  frame_->width = width;
  frame_->height = height;
  initialized_ = true;
  LOG(INFO) << traits_.successLog;
  LOG(INFO) << "video encoder: " << traits_.codecName;
  return 0;
}

int H264Encoder::ExtradataSize() const { return context_ ? context_->extradata_size : 0; }

const uint8_t* H264Encoder::Extradata() const { return context_ ? context_->extradata : nullptr; }

namespace {

// The codec is done with a picture that lay in the queue.
void ReleaseQueuedPicture(void* queue, uint8_t*) { static_cast<FrameQueue*>(queue)->ReleaseOldest(); }

}  // namespace

void H264Encoder::Release() {
  initialized_ = false;
  frame_.reset();
  packet_.reset();
  bufferSize_ = 0;
  context_.reset();  // avcodec_free_context closes it
}

int H264Encoder::Encode(const AVFrame* frame) {
  return SendAndReceive(context_.get(), frame, packet_.get(), packetCallback, "ret is smaller than 0");
}

// Pictures are encoded where they lie in the queue: the codec gets a
// reference-counted view of the queued bytes and the queue frees them when
// the codec lets go (at once for the software encoders, later for one that
// keeps pictures in flight).
void H264Encoder::Run() {
  if (!initialized_) return;
  const AVPixelFormat format = static_cast<AVPixelFormat>(traits_.pixelFormat);
  FrameHeader header;
  while (const uint8_t* bytes = queue_.Next(&header)) {
    if (header.count != static_cast<uint32_t>(bufferSize_)) {
      queue_.ReleaseOldest();
      continue;
    }
    frame_->buf[0] = av_buffer_create(const_cast<uint8_t*>(bytes), header.count, ReleaseQueuedPicture, &queue_,
                                      AV_BUFFER_FLAG_READONLY);
    if (frame_->buf[0] == nullptr) {
      queue_.ReleaseOldest();
      continue;
    }
    av_image_fill_arrays(frame_->data, frame_->linesize, bytes, format, frame_->width, frame_->height, 1);
    frame_->pts = header.pts;
    frame_->pkt_dts = header.dts;
    const int ret = Encode(frame_.get());
    av_buffer_unref(&frame_->buf[0]);
    if (ret != 0) {
      if (errorCallback) errorCallback(-1);
      return;
    }
    ++encodedFrames_;
  }
}

void H264Encoder::Finish() {
  if (!initialized_) return;
  Run();
  // The codec's last pictures; a failure here loses them.
  if (Encode(nullptr) != 0 && errorCallback) errorCallback(-1);
}
