#pragma once

#include <cstdint>
#include <vector>

// A still picture of a monitor: width x height BGRA pixels, rows adjacent,
// top row first, alpha opaque (it shows as an ARGB32 picture). A failed
// grab gives the null image.
struct StillImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  bool IsNull() const { return pixels.empty(); }
};
