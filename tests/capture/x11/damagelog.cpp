#include "damagelog.h"

#include <cstring>

#include "capture/framedamage.h"

namespace {

bool Inside(const std::vector<ScreenRect>& rects, int x, int y) {
  for (const ScreenRect& rect : rects) {
    if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) return true;
  }
  return false;
}

}  // namespace

void DamageLog::Attach(WindowCapturerInterface& capturer) {
  capturer.SetCallbacks([this](AVFrame* frame) { OnFrame(frame); },
                        [this](int) {
                          {
                            std::lock_guard<std::mutex> guard(lock);
                            ++errors;
                          }
                          changed.notify_all();
                        });
}

void DamageLog::OnFrame(AVFrame* frame) {
  DamageRecord record;
  record.pts = frame->pts;
  const FrameDamage* damage = DamageOf(frame);
  record.hasDamage = damage != nullptr;
  if (damage != nullptr) {
    record.whole = damage->whole;
    record.rects = damage->rects;
  }
  const int width = frame->width;
  const int height = frame->height;
  const uint8_t* pixels = frame->data[0];
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!record.whole && (width != previousWidth || height != previousHeight)) {
      faults.push_back("frame " + std::to_string(records.size()) + " changed size but is not whole");
    } else if (!record.whole) {
      std::string fault = FindUnreportedChange(pixels, width, height, record);
      if (!fault.empty()) faults.push_back("frame " + std::to_string(records.size()) + ": " + fault);
    }
    previous.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    previousWidth = width;
    previousHeight = height;
    records.push_back(std::move(record));
  }
  changed.notify_all();
}

std::string DamageLog::FindUnreportedChange(const uint8_t* current, int width, int height,
                                            const DamageRecord& record) const {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* now = current + rowBytes * y;
    const uint8_t* before = previous.data() + rowBytes * y;
    if (memcmp(now, before, rowBytes) == 0) continue;
    for (int x = 0; x < width; ++x) {
      if (memcmp(now + x * 4, before + x * 4, 3) == 0 || Inside(record.rects, x, y)) continue;
      return "pixel " + std::to_string(x) + "," + std::to_string(y) + " changed outside the " +
             std::to_string(record.rects.size()) + " rectangles";
    }
  }
  return {};
}

bool DamageLog::WaitForFrameAfter(int64_t after, std::chrono::milliseconds timeout, size_t* index) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] {
    for (size_t i = records.size(); i > 0; --i) {
      if (records[i - 1].pts <= after) break;
      *index = i - 1;
    }
    return !records.empty() && records.back().pts > after;
  });
}

bool DamageLog::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] { return records.size() >= count; });
}

bool DamageLog::WaitForErrors(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] { return errors >= count; });
}

std::vector<DamageRecord> DamageLog::Records() {
  std::lock_guard<std::mutex> guard(lock);
  return records;
}

size_t DamageLog::FrameCount() {
  std::lock_guard<std::mutex> guard(lock);
  return records.size();
}

size_t DamageLog::ErrorCount() {
  std::lock_guard<std::mutex> guard(lock);
  return errors;
}

std::vector<uint8_t> DamageLog::LastPixels(int* width, int* height) {
  std::lock_guard<std::mutex> guard(lock);
  *width = previousWidth;
  *height = previousHeight;
  return previous;
}

std::vector<std::string> DamageLog::Faults() {
  std::lock_guard<std::mutex> guard(lock);
  return faults;
}
