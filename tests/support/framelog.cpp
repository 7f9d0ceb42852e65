#include "support/framelog.h"

#include <thread>

void FrameLog::Attach(WindowCapturerInterface& capturer) {
  capturer.SetCallbacks([this](AVFrame* frame) { OnFrame(frame); }, [this](int code) { OnError(code); });
}

void FrameLog::SetCallbackDelay(std::chrono::milliseconds callbackDelay) {
  std::lock_guard<std::mutex> guard(lock);
  delay = callbackDelay;
}

void FrameLog::OnFrame(AVFrame* frame) {
  std::chrono::milliseconds sleep{0};
  {
    std::lock_guard<std::mutex> guard(lock);
    FrameRecord record;
    record.frame = frame;
    record.pts = frame->pts;
    record.pktDts = frame->pkt_dts;
    record.width = frame->width;
    record.height = frame->height;
    record.format = frame->format;
    record.linesize = frame->linesize[0];
    record.pictType = frame->pict_type;
    records.push_back(record);
    pixels.assign(frame->data[0], frame->data[0] + static_cast<size_t>(frame->linesize[0]) * frame->height);
    pixelsWidth = frame->width;
    pixelsHeight = frame->height;
    sleep = delay;
  }
  changed.notify_all();
  if (sleep.count() > 0) std::this_thread::sleep_for(sleep);
}

void FrameLog::OnError(int code) {
  {
    std::lock_guard<std::mutex> guard(lock);
    errors.push_back(code);
  }
  changed.notify_all();
}

bool FrameLog::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] { return records.size() >= count; });
}

bool FrameLog::WaitForErrors(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] { return errors.size() >= count; });
}

std::vector<FrameRecord> FrameLog::Records() {
  std::lock_guard<std::mutex> guard(lock);
  return records;
}

std::vector<int> FrameLog::Errors() {
  std::lock_guard<std::mutex> guard(lock);
  return errors;
}

size_t FrameLog::FrameCount() {
  std::lock_guard<std::mutex> guard(lock);
  return records.size();
}

std::vector<uint8_t> FrameLog::LastPixels(int* width, int* height) {
  std::lock_guard<std::mutex> guard(lock);
  *width = pixelsWidth;
  *height = pixelsHeight;
  return pixels;
}

void FrameLog::ClearPixels() {
  std::lock_guard<std::mutex> guard(lock);
  pixels.clear();
}

uint32_t PixelAt(const uint8_t* pixels, int width, int x, int y) {
  const uint8_t* pixel = pixels + (static_cast<size_t>(y) * width + x) * 4;
  return (static_cast<uint32_t>(pixel[2]) << 16) | (static_cast<uint32_t>(pixel[1]) << 8) | pixel[0];
}

uint32_t PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  return PixelAt(pixels.data(), width, x, y);
}
