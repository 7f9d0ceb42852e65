#include "engine/swshelper.h"

#include <glog/logging.h>

#include "core/averror.h"

extern "C" {
#include <libavutil/imgutils.h>
}

int SwsHelper::Init(int srcFormat, int srcWidth, int srcHeight, int dstFormat, int dstWidth,
                    int dstHeight) {
  if (initialized_) return 0;
  LOG(INFO) << "SRC IS " << srcWidth << ",height is " << srcHeight << ",dst width is " << dstWidth
            << ",dst height is " << dstHeight;
  context_.reset(sws_getContext(srcWidth, srcHeight, static_cast<AVPixelFormat>(srcFormat), dstWidth,
                                dstHeight, static_cast<AVPixelFormat>(dstFormat), SWS_BICUBIC, nullptr,
                                nullptr, nullptr));
  if (!context_) {
    LOG(ERROR) << "sws get context failed";
    return -1;
  }
  const AVPixelFormat format = static_cast<AVPixelFormat>(dstFormat);
  bufferSize_ = av_image_get_buffer_size(format, dstWidth, dstHeight, 1);
  buffer_.reset(bufferSize_ > 0 ? static_cast<uint8_t*>(av_malloc(bufferSize_)) : nullptr);
  frame_.reset(av_frame_alloc());
  if (!buffer_ || !frame_) {
    LOG(ERROR) << "sws get context failed";
    Release();
    return -1;
  }
  frame_->width = dstWidth;
  frame_->height = dstHeight;
  frame_->format = dstFormat;
  av_image_fill_arrays(frame_->data, frame_->linesize, buffer_.get(), format, dstWidth, dstHeight, 1);
  initialized_ = true;
  return 0;
}

int SwsHelper::Scale(const AVFrame* source) {
  return sws_scale(context_.get(), source->data, source->linesize, 0, source->height, frame_->data,
                   frame_->linesize);
}

int SwsHelper::ScaleToBuffer(const AVFrame* source, uint8_t** buffer, int* size) {
  if (!initialized_ || !context_ || !buffer_) return -1;
  Scale(source);
  *buffer = buffer_.get();
  *size = bufferSize_;
  return 0;
}

int SwsHelper::ScaleInto(const AVFrame* source, uint8_t* dst) {
  if (!initialized_ || !context_ || dst == nullptr) return -1;
  uint8_t* planes[4] = {nullptr};
  int strides[4] = {0};
  av_image_fill_arrays(planes, strides, dst, static_cast<AVPixelFormat>(frame_->format), frame_->width,
                       frame_->height, 1);
  sws_scale(context_.get(), source->data, source->linesize, 0, source->height, planes, strides);
  return 0;
}

int SwsHelper::ScaleToFrame(const AVFrame* source, AVFrame** frame) {
  if (!initialized_ || !context_ || !buffer_) return -1;
  const int rows = Scale(source);
  if (rows <= 0) {
    LOG(ERROR) << "convert failed" << ",error is " << AvErrorText(rows);
    return rows < 0 ? rows : -1;
  }
  frame_->pts = source->pts;
  frame_->pkt_dts = source->pkt_dts;
  *frame = frame_.get();
  return 0;
}

void SwsHelper::Release() {
  initialized_ = false;
  context_.reset();
  frame_.reset();
  buffer_.reset();
  bufferSize_ = 0;
}

bool SwsHelper::ConvertRectsInto(const AVFrame*, const std::vector<ScreenRect>&, uint8_t*) { return false; }
