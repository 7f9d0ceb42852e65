#include "engine/swshelper.h"

#include <glog/logging.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>

#include "core/averror.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// libyuv's "ARGB" is B, G, R, A in memory: FFmpeg's BGRA.
int BgraToI420(const uint8_t* bgra, int bgraStride, uint8_t* const planes[4], const int strides[4], int x,
               int y, int width, int height) {
  // x and y are even: the block starts a chroma sample.
  return libyuv::ARGBToI420(bgra + static_cast<ptrdiff_t>(y) * bgraStride + 4 * x, bgraStride,
                            planes[0] + static_cast<ptrdiff_t>(y) * strides[0] + x, strides[0],
                            planes[1] + static_cast<ptrdiff_t>(y / 2) * strides[1] + x / 2, strides[1],
                            planes[2] + static_cast<ptrdiff_t>(y / 2) * strides[2] + x / 2, strides[2], width,
                            height);
}

}  // namespace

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
  direct_ = srcFormat == AV_PIX_FMT_BGRA && format == AV_PIX_FMT_YUV420P && srcWidth == dstWidth &&
            srcHeight == dstHeight;
  srcWidth_ = srcWidth;
  srcHeight_ = srcHeight;
  frame_->width = dstWidth;
  frame_->height = dstHeight;
  frame_->format = dstFormat;
  av_image_fill_arrays(frame_->data, frame_->linesize, buffer_.get(), format, dstWidth, dstHeight, 1);
  initialized_ = true;
  return 0;
}

bool SwsHelper::DirectFits(const AVFrame* source) const {
  return direct_ && source->format == AV_PIX_FMT_BGRA && source->width == srcWidth_ &&
         source->height == srcHeight_ && source->linesize[0] >= 4 * srcWidth_;
}

int SwsHelper::Convert(const AVFrame* source, uint8_t* const planes[4], const int strides[4]) {
  if (DirectFits(source)) {
    if (BgraToI420(source->data[0], source->linesize[0], planes, strides, 0, 0, srcWidth_, srcHeight_) != 0) {
      return -1;
    }
    return srcHeight_;
  }
  return sws_scale(context_.get(), source->data, source->linesize, 0, source->height, planes, strides);
}

int SwsHelper::Scale(const AVFrame* source) { return Convert(source, frame_->data, frame_->linesize); }

int SwsHelper::ScaleToBuffer(const AVFrame* source, uint8_t** buffer, int* size) {
  if (!initialized_ || !context_ || !buffer_) return -1;
  const int rows = Scale(source);
  if (rows <= 0) {
    LOG(ERROR) << "convert failed" << ",error is " << AvErrorText(rows);
    return -1;
  }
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
  const int rows = Convert(source, planes, strides);
  if (rows <= 0) {
    LOG(ERROR) << "convert failed" << ",error is " << AvErrorText(rows);
    return -1;
  }
  return 0;
}

bool SwsHelper::CanConvertRects() const { return initialized_ && direct_; }

bool WholeBlocks(const ScreenRect& rect, int width, int height, ScreenRect* blocks) {
  const int32_t left = std::max<int32_t>(rect.left, 0);
  const int32_t top = std::max<int32_t>(rect.top, 0);
  int32_t right = std::min<int32_t>(rect.right, width);
  int32_t bottom = std::min<int32_t>(rect.bottom, height);
  if (right <= left || bottom <= top) return false;
  if (right & 1) right = std::min(right + 1, width);
  if (bottom & 1) bottom = std::min(bottom + 1, height);
  *blocks = ScreenRect{left & ~1, top & ~1, right, bottom};
  return true;
}

bool SwsHelper::ConvertRectsInto(const AVFrame* source, const std::vector<ScreenRect>& rects, uint8_t* dst) {
  if (!CanConvertRects() || dst == nullptr || !DirectFits(source)) return false;
  uint8_t* planes[4] = {nullptr};
  int strides[4] = {0};
  av_image_fill_arrays(planes, strides, dst, AV_PIX_FMT_YUV420P, srcWidth_, srcHeight_, 1);
  for (const ScreenRect& rect : rects) {
    ScreenRect blocks;
    if (!WholeBlocks(rect, srcWidth_, srcHeight_, &blocks)) continue;
    BgraToI420(source->data[0], source->linesize[0], planes, strides, blocks.left, blocks.top, RectWidth(blocks),
               RectHeight(blocks));
  }
  return true;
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
  direct_ = false;
  context_.reset();
  frame_.reset();
  buffer_.reset();
  bufferSize_ = 0;
}
