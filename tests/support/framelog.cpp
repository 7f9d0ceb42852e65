#include "support/framelog.h"

#include <thread>

void FrameLog::Attach(WindowCapturerInterface& capturer) {
  capturer.SetCallbacks([this](AVFrame* frame, const FrameDamage*) { OnFrame(frame); }, [this](int code) { OnError(code); });
}

void FrameLog::SetCallbackDelay(std::chrono::milliseconds callbackDelay) {
  std::lock_guard<std::mutex> guard(lock_);
  delay_ = callbackDelay;
}

void FrameLog::OnFrame(AVFrame* frame) {
  std::chrono::milliseconds sleep{0};
  {
    std::lock_guard<std::mutex> guard(lock_);
    FrameRecord record;
    record.frame = frame;
    record.pts = frame->pts;
    record.pktDts = frame->pkt_dts;
    record.width = frame->width;
    record.height = frame->height;
    record.format = frame->format;
    record.linesize = frame->linesize[0];
    record.pictType = frame->pict_type;
    records_.push_back(record);
    pixels_.assign(frame->data[0], frame->data[0] + static_cast<size_t>(frame->linesize[0]) * frame->height);
    pixelsWidth_ = frame->width;
    pixelsHeight_ = frame->height;
    sleep = delay_;
  }
  changed_.notify_all();
  if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
}

void FrameLog::OnError(int code) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.push_back(code);
  }
  changed_.notify_all();
}

bool FrameLog::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return records_.size() >= count; });
}

bool FrameLog::WaitForErrors(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return errors_.size() >= count; });
}

std::vector<FrameRecord> FrameLog::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

std::vector<int> FrameLog::Errors() {
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

size_t FrameLog::FrameCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.size();
}

std::vector<uint8_t> FrameLog::LastPixels(int* width, int* height) {
  std::lock_guard<std::mutex> guard(lock_);
  *width = pixelsWidth_;
  *height = pixelsHeight_;
  return pixels_;
}

void FrameLog::ClearPixels() {
  std::lock_guard<std::mutex> guard(lock_);
  pixels_.clear();
}

uint32_t PixelAt(const uint8_t* pixels, int width, int x, int y) {
  const uint8_t* pixel = pixels + (static_cast<size_t>(y) * width + x) * 4;
  return (static_cast<uint32_t>(pixel[2]) << 16) | (static_cast<uint32_t>(pixel[1]) << 8) | pixel[0];
}

uint32_t PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  return PixelAt(pixels.data(), width, x, y);
}
