#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "capture/capturetypes.h"

// Brings a picture in the encoder's queue up to date with the kept picture
// by copying only what changed since that place in the queue last got one.
//
// The queue hands out room for a picture at a few places only: where the
// ring is empty (most of the time, as the encoder keeps up) and right after
// the pictures still in flight. The bytes at such a place stay as they
// were written until it is handed out again (the encoder only reads them),
// so a place that got the kept picture two frames ago needs only the
// rectangles of the last two frames. A place never seen before, or one
// whose list grew long, gets the whole picture.
//
// Pictures are yuv420p, packed with alignment 1, width x height. Every
// picture written to the queue must go through Refresh.
//
// Threads: the screen-capture thread.
class SlotRefresher {
 public:
  SlotRefresher(int width, int height);

  // The kept picture changed in `rects` (frame pixels; widened to whole 2x2
  // blocks and clipped, as the converter does).
  void Changed(const std::vector<ScreenRect>& rects);
  // The kept picture changed anywhere.
  void ChangedWhole();
  // Makes the picture at `slot` equal to `kept`.
  void Refresh(const uint8_t* kept, uint8_t* slot);

  int PictureSize() const { return pictureSize_; }
  // Bytes Refresh copied last time (tests and benchmarks).
  int64_t LastCopied() const { return lastCopied_; }

 private:
  // Rectangles changed since a place last got the kept picture: even
  // edges, inside the picture.
  using Pending = std::vector<ScreenRect>;

  static void Add(Pending* pending, const ScreenRect& rect);
  int64_t CopyRect(const uint8_t* kept, uint8_t* slot, const ScreenRect& rect) const;

  int width_;
  int height_;
  int pictureSize_;
  std::unordered_map<const uint8_t*, Pending> slots_;
  int64_t lastCopied_ = 0;
};
