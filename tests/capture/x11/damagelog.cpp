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
  capturer.SetCallbacks([this](AVFrame* frame, const FrameDamage* damage) { OnFrame(frame, damage); },
                        [this](int) {
                          {
                            std::lock_guard<std::mutex> guard(lock_);
                            ++errors_;
                          }
                          changed_.notify_all();
                        });
}

void DamageLog::OnFrame(AVFrame* frame, const FrameDamage* damage) {
  DamageRecord record;
  record.pts = frame->pts;
  record.hasDamage = damage != nullptr;
  if (damage != nullptr) {
    record.whole = damage->whole;
    record.rects = damage->rects;
  }
  const int width = frame->width;
  const int height = frame->height;
  const uint8_t* pixels = frame->data[0];
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!record.whole && (width != previousWidth_ || height != previousHeight_)) {
      faults_.push_back("frame " + std::to_string(records_.size()) + " changed size but is not whole");
    } else if (!record.whole) {
      std::string fault = FindUnreportedChange(pixels, width, height, record);
      if (!fault.empty()) faults_.push_back("frame " + std::to_string(records_.size()) + ": " + fault);
    }
    previous_.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    previousWidth_ = width;
    previousHeight_ = height;
    records_.push_back(std::move(record));
  }
  changed_.notify_all();
}

std::string DamageLog::FindUnreportedChange(const uint8_t* current, int width, int height,
                                            const DamageRecord& record) const {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* now = current + rowBytes * y;
    const uint8_t* before = previous_.data() + rowBytes * y;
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
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] {
    for (size_t i = records_.size(); i > 0; --i) {
      if (records_[i - 1].pts <= after) break;
      *index = i - 1;
    }
    return !records_.empty() && records_.back().pts > after;
  });
}

bool DamageLog::WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return records_.size() >= count; });
}

bool DamageLog::WaitForErrors(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return errors_ >= count; });
}

std::vector<DamageRecord> DamageLog::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

size_t DamageLog::FrameCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.size();
}

size_t DamageLog::ErrorCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

std::vector<uint8_t> DamageLog::LastPixels(int* width, int* height) {
  std::lock_guard<std::mutex> guard(lock_);
  *width = previousWidth_;
  *height = previousHeight_;
  return previous_;
}

std::vector<std::string> DamageLog::Faults() {
  std::lock_guard<std::mutex> guard(lock_);
  return faults_;
}
