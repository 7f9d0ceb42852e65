#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An HDR desktop is composed in scRGB: linear light, the sRGB primaries,
// 1.0 = 80 nits, half floats (DXGI_FORMAT_R16G16B16A16_FLOAT); SDR content
// sits at the display's SDR white level, above 1.0. This turns such an
// image into the BGRA sRGB picture the recording takes: every channel
// divided by the white level, clamped to [0, 1] (brighter highlights and
// colours outside the sRGB gamut clip) and sRGB-encoded, so that SDR
// content comes out as it shows on an SDR desktop.
//
// Threads: one caller at a time.
class ScRgbConverter {
 public:
  ScRgbConverter();

  // The SDR white level in scRGB units (1.0 = 80 nits); a value not above
  // zero counts as 1.0.
  void SetWhite(float white);
  float White() const { return white_; }

  // width x height pixels of `source` (8 bytes each, rows `sourcePitch`
  // bytes apart) into `destination` (4 bytes each, rows `destinationPitch`
  // bytes apart).
  void Convert(const uint8_t* source, size_t sourcePitch, int width, int height, uint8_t* destination,
               size_t destinationPitch) const;

  static float HalfToFloat(uint16_t half);
  static uint16_t FloatToHalf(float value);

 private:
  float white_ = 0;
  std::vector<uint8_t> table_;  // half bits -> sRGB byte at the white level
};
