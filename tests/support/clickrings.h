#pragma once

// What the click tests look for in decoded frames: a press of the left
// button at (kLeftX, kLeftY), then one of the right button at (kRightX,
// kRightY) a second later, recorded from a 640 x 480 grey (0x404040) part
// of the screen; red rings for the left button, blue ones for the right.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/mediaprobe.h"

namespace clickrings {

inline constexpr int kLeftX = 200, kLeftY = 150;    // where the left button is pressed
inline constexpr int kRightX = 440, kRightY = 330;  // where the right one is
inline constexpr int kBox = 40;                     // pixels around a press that are looked at

enum class Tint { Red, Blue, Yellow };

inline bool HasTint(const uint8_t* p, Tint tint) {
  const int r = p[0], g = p[1], b = p[2];
  switch (tint) {
    case Tint::Red: return r > g + 60 && r > b + 60;
    case Tint::Blue: return b > r + 60 && b > g + 60;
    case Tint::Yellow: return r > b + 40 && g > b + 30;
  }
  return false;
}

// Pixels of the tint within kBox of (cx, cy), and the farthest of them.
struct Found {
  int count = 0;
  double reach = 0;
};

inline Found Look(const DecodedPicture& picture, int cx, int cy, Tint tint) {
  Found found;
  for (int y = cy - kBox; y <= cy + kBox; ++y) {
    for (int x = cx - kBox; x <= cx + kBox; ++x) {
      if (!HasTint(picture.At(x, y), tint)) continue;
      ++found.count;
      found.reach = std::max(found.reach, std::hypot(x - cx, y - cy));
    }
  }
  return found;
}

// The pictures showing a ring: first and last index, -1 when none.
struct Span {
  int first = -1;
  int last = -1;
  int count = 0;
};

inline Span RingSpan(const std::vector<DecodedPicture>& pictures, int cx, int cy, Tint tint) {
  Span span;
  for (int i = 0; i < int(pictures.size()); ++i) {
    if (Look(pictures[i], cx, cy, tint).count < 20) continue;
    if (span.first < 0) span.first = i;
    span.last = i;
    ++span.count;
  }
  return span;
}

// Each press shows a ring of its button's colour where it was made, in at
// least minFrames pictures over no more than about 0.3 s, growing; no
// picture before the press shows one, and none has a ring of the other
// colour there.
inline void ExpectRingsAfterEachPress(const std::vector<DecodedPicture>& pictures, int minFrames) {
  const Span left = RingSpan(pictures, kLeftX, kLeftY, Tint::Red);
  const Span right = RingSpan(pictures, kRightX, kRightY, Tint::Blue);
  ASSERT_GE(left.first, 1) << "no red ring where the left button was pressed, or one from the start";
  ASSERT_GE(right.first, 1) << "no blue ring where the right button was pressed";
  EXPECT_GT(right.first, left.last) << "the right press came a second after the left one";
  const double apart = pictures[right.first].seconds - pictures[left.first].seconds;
  EXPECT_GT(apart, 0.7) << "the rings are a second apart, as the presses";
  EXPECT_LT(apart, 1.7) << "the rings are a second apart, as the presses";
  for (const Span& span : {left, right}) {
    const double lasted = pictures[span.last].seconds - pictures[span.first].seconds;
    EXPECT_GE(span.count, minFrames) << "a ring animates over about 0.3 s of frames";
    EXPECT_LE(lasted, 0.45) << "a ring fades within about 0.3 s";
  }
  // Nothing before each press, and no ring of the wrong colour.
  for (int i = 0; i < int(pictures.size()); ++i) {
    if (i < left.first) EXPECT_EQ(Look(pictures[i], kLeftX, kLeftY, Tint::Red).count, 0) << "picture " << i;
    if (i < right.first) EXPECT_EQ(Look(pictures[i], kRightX, kRightY, Tint::Blue).count, 0) << "picture " << i;
    EXPECT_EQ(Look(pictures[i], kLeftX, kLeftY, Tint::Blue).count, 0) << "picture " << i;
    EXPECT_EQ(Look(pictures[i], kRightX, kRightY, Tint::Red).count, 0) << "picture " << i;
  }
  // It grows.
  EXPECT_LT(Look(pictures[left.first], kLeftX, kLeftY, Tint::Red).reach + 6,
            Look(pictures[left.last], kLeftX, kLeftY, Tint::Red).reach);
}

}  // namespace clickrings
