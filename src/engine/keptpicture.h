#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "capture/capturetypes.h"

// The converted screen, kept between frames where it lies in the encoder's
// queue: the newest picture written there. The next frame's picture goes to
// the room the queue hands out, which first gets what it lacks of the
// newest picture, and then only the rectangles that changed are converted
// into it. A whole conversion goes straight into the room. No picture is
// copied whole except into room the queue hands out for the first time.
//
// The queue hands out room for a picture at a few places only: the start of
// the ring when it is empty (most of the time, as the encoder keeps up) and
// right after the pictures still in flight. The bytes at such a place stay
// as they were written until it is handed out again (the encoder only reads
// them), and the newest picture is never handed out under it. So a place
// that got a picture two frames ago lacks only the rectangles of the last
// two frames.
//
// Pictures are `pictureSize` bytes, all alike; rectangles (Changed) only
// for yuv420p packed with alignment 1, width x height. Every picture
// written to the queue goes through here.
//
// Threads: the screen-capture thread.
class KeptPicture {
 public:
  KeptPicture(int width, int height, int pictureSize);

  bool Empty() const { return newest_ == nullptr; }
  // Makes the picture at `place` equal to the newest one. False when there
  // is none yet, or when `place` overlaps it (the caller converts whole).
  bool Update(uint8_t* place);
  // The newest picture is now at `place` (brought up to date first), where
  // `rects` were converted (frame pixels; taken as WholeBlocks, as the
  // converter takes them).
  void Changed(uint8_t* place, const std::vector<ScreenRect>& rects);
  // The newest picture is now at `place`, converted whole.
  void Replaced(uint8_t* place);

  int PictureSize() const { return pictureSize_; }
  // Bytes the last Update copied (tests and benchmarks).
  int64_t LastCopied() const { return lastCopied_; }

 private:
  // Rectangles in which a place differs from the newest picture: even
  // edges, inside the picture.
  using Pending = std::vector<ScreenRect>;

  static void Add(Pending* pending, const ScreenRect& rect);
  int64_t CopyRect(const uint8_t* from, uint8_t* to, const ScreenRect& rect) const;

  int width_;
  int height_;
  int pictureSize_;
  const uint8_t* newest_ = nullptr;
  std::unordered_map<const uint8_t*, Pending> places_;
  int64_t lastCopied_ = 0;
};
