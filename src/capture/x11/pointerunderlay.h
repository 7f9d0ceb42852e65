#pragma once

#include <cstdint>
#include <vector>

#include "capture/capturetypes.h"

// The pixels a drawn pointer covers, kept so that the pointer can be taken
// out of a kept picture again before only its changed parts are grabbed.
//
// Threads: the capture thread.
class PointerUnderlay {
 public:
  // Keeps `rect` (frame pixels, inside the frame) of a frame `frameWidth_`
  // pixels wide, rows adjacent.
  void Save(const uint8_t* frame, int frameWidth, const ScreenRect& rect);
  // Puts the kept pixels back and forgets them; nothing when none are kept.
  void Restore(uint8_t* frame, int frameWidth);
  void Clear() { saved_ = false; }

 private:
  ScreenRect rect_{};
  std::vector<uint8_t> pixels_;
  bool saved_ = false;
};
