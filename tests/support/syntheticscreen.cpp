#include "support/syntheticscreen.h"

#include "capture/captureclock.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libavutil/time.h>
}

SyntheticScreenCapturer::SyntheticScreenCapturer(int width, int height)
    : WindowCapturerInterface("synthetic"), width_(width), height_(height) {}

SyntheticScreenCapturer::~SyntheticScreenCapturer() { JoinCaptureThread(); }

bool SyntheticScreenCapturer::Init(const CaptureParams& params) {
  frameRate_ = params.frameRate > 0 ? params.frameRate : 25;
  captureRect = ScreenRect{0, 0, width_, height_};
  pixelFormat = AV_PIX_FMT_BGRA;
  buffer_.assign(size_t(width_) * height_ * 4, 0);
  nextDue_ = INT64_MIN;
  initialized = true;
  return true;
}

bool SyntheticScreenCapturer::CaptureFrame(uint8_t* dst, int* width, int* height) {
  *width = width_;
  *height = height_;
  Draw(0, dst);
  return true;
}

StillImage SyntheticScreenCapturer::CaptureImage(MonitorHandle) {
  StillImage image;
  image.pixels.resize(size_t(width_) * height_ * 4);
  CaptureFrame(image.pixels.data(), &image.width, &image.height);
  return image;
}

void SyntheticScreenCapturer::Draw(int64_t n, uint8_t* dst) const {
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = dst + size_t(y) * width_ * 4;
    for (int x = 0; x < width_; ++x) {
      const bool lower = y >= height_ / 2;
      row[x * 4 + 0] = lower ? 0 : uint8_t(255 * x / width_);  // B
      row[x * 4 + 1] = lower ? 0 : uint8_t(128);                 // G
      row[x * 4 + 2] = lower ? 0 : uint8_t(255 - 255 * x / width_);  // R
      row[x * 4 + 3] = 255;
    }
  }
  const ScreenRect square = SquareOf(n);
  for (int y = square.top; y < square.bottom; ++y) {
    std::memset(dst + (size_t(y) * width_ + square.left) * 4, 255, size_t(RectWidth(square)) * 4);
  }
}

ScreenRect SyntheticScreenCapturer::SquareOf(int64_t n) const {
  const int square = 32;
  const int columns = std::max(1, width_ / square);
  const int left = int(n % columns) * square;
  return ScreenRect{left, 0, std::min(left + square, width_), std::min(square, height_)};
}

void SyntheticScreenCapturer::CaptureLoop() {
  nextDue_ = INT64_MIN;
  AVFrame* frame = av_frame_alloc();
  const auto interval = std::chrono::duration<double>(1.0 / frameRate_);
  const auto start = std::chrono::steady_clock::now();
  const int64_t startClock = CaptureClockNow();
  int64_t shown = -1;  // the picture of the previous frame
  for (int64_t n = 0; running; ++n) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(n * interval));
    if (!running) break;
    const int64_t picture = still_ ? 0 : n;
    Draw(picture, buffer_.data());
    av_image_fill_arrays(frame->data, frame->linesize, buffer_.data(), AV_PIX_FMT_BGRA, width_, height_, 1);
    frame->width = width_;
    frame->height = height_;
    frame->format = AV_PIX_FMT_BGRA;
    frame->pts = frame->pkt_dts =
        (scheduled_ ? startClock + std::llround(double(n) * 1e6 / frameRate_) : CaptureClockNow()) - delay_;
    if (reportsDamage_) {
      damage_.whole = shown < 0;
      damage_.rects.clear();
      if (shown >= 0 && picture != shown) damage_.rects = {SquareOf(shown), SquareOf(picture)};
    }
    if (onFrame) onFrame(frame, reportsDamage_ ? &damage_ : nullptr);
    ++framesDelivered;
    nextDue_ = startClock + std::llround(double(n + 1) * 1e6 / frameRate_);
    shown = picture;
  }
  av_frame_free(&frame);
}

bool SyntheticScreenCapturer::DeliveredUpTo(int64_t time) const { return nextDue_ > time; }
