#pragma once

// Checks, frame by frame, what a capturer that tracks changes delivers:
// every pixel that differs from the previous delivered picture must lie in
// one of the frame's changed rectangles.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capturetypes.h"
#include "capture/windowcapturerinterface.h"

// What one delivered frame said about itself.
struct DamageRecord {
  int64_t pts = 0;
  bool hasDamage = false;  // handed with a FrameDamage
  bool whole = true;
  std::vector<ScreenRect> rects;
};

// Thread-safe; the checks run on the capture thread.
class DamageLog {
 public:
  // Installs this log as the capturer's frame and error callbacks.
  void Attach(WindowCapturerInterface& capturer);

  // Waits for a frame taken after `after` (av_gettime_relative()); its
  // index in Records().
  bool WaitForFrameAfter(int64_t after, std::chrono::milliseconds timeout, size_t* index);
  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout);
  bool WaitForErrors(size_t count, std::chrono::milliseconds timeout);
  std::vector<DamageRecord> Records();
  size_t FrameCount();
  size_t ErrorCount();
  // The latest picture (BGRA, rows of width x 4).
  std::vector<uint8_t> LastPixels(int* width, int* height);
  // Frames whose pixels changed outside their rectangles, described.
  std::vector<std::string> Faults();

 private:
  void OnFrame(AVFrame* frame, const FrameDamage* damage);
  // Describes the first pixel of `current` that differs from `previous`
  // outside the rectangles; empty when there is none.
  std::string FindUnreportedChange(const uint8_t* current, int width, int height, const DamageRecord& record) const;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DamageRecord> records_;
  std::vector<std::string> faults_;
  std::vector<uint8_t> previous_;
  int previousWidth_ = 0;
  int previousHeight_ = 0;
  size_t errors_ = 0;
};
