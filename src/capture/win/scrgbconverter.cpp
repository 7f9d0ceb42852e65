#include "capture/win/scrgbconverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ScRgbConverter::ScRgbConverter() : table_(65536) { SetWhite(1.0f); }

float ScRgbConverter::HalfToFloat(uint16_t half) {
  const bool sign = (half >> 15) != 0;
  const int exponent = (half >> 10) & 0x1f;
  const uint32_t mantissa = half & 0x3ff;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);  // subnormal
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return sign != 0 ? -value : value;
}

uint16_t ScRgbConverter::FloatToHalf(float value) {
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  value = std::fabs(value);
  if (std::isnan(value)) return 0x7e00;
  if (value >= 65520.0f) return sign | 0x7c00;
  if (value < std::ldexp(1.0f, -24)) return sign;
  int exponent = 0;
  const float fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent, fraction in [0.5, 1)
  if (exponent < -13) {
    return sign | static_cast<uint16_t>(std::lround(std::ldexp(value, 24)));  // subnormal
  }
  long mantissa = std::lround(std::ldexp(fraction, 11)) - 1024;  // 10 bits after the leading one
  if (mantissa == 1024) {
    mantissa = 0;
    ++exponent;
  }
  return sign | static_cast<uint16_t>((exponent + 14) << 10) | static_cast<uint16_t>(mantissa);
}

void ScRgbConverter::SetWhite(float white) {
  if (!(white > 0)) white = 1.0f;
  if (white == white_) return;
  white_ = white;
  for (uint32_t bits = 0; bits < 65536; ++bits) {
    float linear = HalfToFloat(static_cast<uint16_t>(bits)) / white;
    if (!(linear > 0)) linear = 0;  // negative, NaN
    linear = std::min(linear, 1.0f);
    const float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
    table_[bits] = static_cast<uint8_t>(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 255));
  }
}

void ScRgbConverter::Convert(const uint8_t* source, size_t sourcePitch, int width, int height, uint8_t* destination,
                             size_t destinationPitch) const {
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = source + static_cast<size_t>(y) * sourcePitch;
    uint8_t* to = destination + static_cast<size_t>(y) * destinationPitch;
    for (int x = 0; x < width; ++x, from += 8, to += 4) {
      uint16_t rgba[4];
      std::memcpy(rgba, from, 8);
      to[0] = table_[rgba[2]];
      to[1] = table_[rgba[1]];
      to[2] = table_[rgba[0]];
      to[3] = 0xff;
    }
  }
}
