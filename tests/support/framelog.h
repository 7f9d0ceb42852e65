#pragma once

// Records what a screen capturer delivers, for the capture tests of every
// platform.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/windowcapturerinterface.h"

// What one delivered frame looked like.
struct FrameRecord {
  AVFrame* frame = nullptr;
  int64_t pts = 0;
  int64_t pktDts = 0;
  int width = 0;
  int height = 0;
  int format = -1;
  int linesize = 0;
  int pictType = 0;
};

// Collects what a capturer delivers; thread-safe.
class FrameLog {
 public:
  // Installs this log as the capturer's frame and error callbacks.
  void Attach(WindowCapturerInterface& capturer);
  // Every delivered frame sleeps this long in the callback.
  void SetCallbackDelay(std::chrono::milliseconds delay);

  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout);
  bool WaitForErrors(size_t count, std::chrono::milliseconds timeout);
  std::vector<FrameRecord> Records();
  std::vector<int> Errors();
  size_t FrameCount();
  // Pixels (BGRA, rows of width x 4) of the latest frame.
  std::vector<uint8_t> LastPixels(int* width, int* height);
  void ClearPixels();

 private:
  void OnFrame(AVFrame* frame);
  void OnError(int code);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<FrameRecord> records_;
  std::vector<int> errors_;
  std::vector<uint8_t> pixels_;
  int pixelsWidth_ = 0;
  int pixelsHeight_ = 0;
  std::chrono::milliseconds delay_{0};
};

// 0xRRGGBB of the pixel at (x, y) of a BGRA picture `width` pixels wide.
uint32_t PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y);
uint32_t PixelAt(const uint8_t* pixels, int width, int x, int y);
