// The converted screen kept in the encoder's queue: each new place gets
// what it lacks of the picture before, and only that.

#include "engine/keptpicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A yuv420p picture packed with alignment 1, as the converter writes it.
struct Layout {
  int width;
  int height;
  int ChromaWidth() const { return (width + 1) / 2; }
  int ChromaHeight() const { return (height + 1) / 2; }
  int Size() const { return width * height + 2 * ChromaWidth() * ChromaHeight(); }
};

// The bytes of a packed yuv420p picture that converting `rect` rewrites:
// the whole 2x2 blocks it touches, inside the picture, in all three planes.
std::vector<std::pair<int, int>> ConvertedBytes(const Layout& layout, const ScreenRect& rect) {
  std::vector<std::pair<int, int>> ranges;  // offset, count
  const int left = std::max<int32_t>(rect.left, 0) & ~1;
  const int top = std::max<int32_t>(rect.top, 0) & ~1;
  int right = std::min<int32_t>(rect.right, layout.width);
  int bottom = std::min<int32_t>(rect.bottom, layout.height);
  if (right <= std::max<int32_t>(rect.left, 0) || bottom <= std::max<int32_t>(rect.top, 0)) return ranges;
  right = std::min(right + (right & 1), layout.width);
  bottom = std::min(bottom + (bottom & 1), layout.height);
  for (int y = top; y < bottom; ++y) ranges.emplace_back(y * layout.width + left, right - left);
  const int plane = layout.ChromaWidth() * layout.ChromaHeight();
  for (int chroma : {layout.width * layout.height, layout.width * layout.height + plane}) {
    for (int y = top / 2; y < (bottom + 1) / 2; ++y) {
      ranges.emplace_back(chroma + y * layout.ChromaWidth() + left / 2, (right + 1) / 2 - left / 2);
    }
  }
  return ranges;
}

// The screen changes in `rect`.
void ChangeScreen(const Layout& layout, const ScreenRect& rect, std::mt19937* random, std::vector<uint8_t>* screen) {
  for (const auto& [offset, count] : ConvertedBytes(layout, rect)) {
    for (int i = 0; i < count; ++i) (*screen)[offset + i] = static_cast<uint8_t>((*random)());
  }
}

// What the converter writes for `rects` of the screen.
void ConvertOnto(const Layout& layout, const std::vector<ScreenRect>& rects, const std::vector<uint8_t>& screen,
                 std::vector<uint8_t>* room) {
  for (const ScreenRect& rect : rects) {
    for (const auto& [offset, count] : ConvertedBytes(layout, rect)) {
      std::copy_n(screen.begin() + offset, count, room->begin() + offset);
    }
  }
}

ScreenRect RandomRect(const Layout& layout, std::mt19937* random) {
  // Some reach past the edges or are empty, as damage reports may.
  std::uniform_int_distribution<int> x(-3, layout.width + 3);
  std::uniform_int_distribution<int> y(-3, layout.height + 3);
  std::uniform_int_distribution<int> size(0, 9);
  ScreenRect rect;
  rect.left = x(*random);
  rect.top = y(*random);
  rect.right = rect.left + size(*random);
  rect.bottom = rect.top + size(*random);
  return rect;
}

class KeptPictureTest : public testing::TestWithParam<Layout> {};

// Whatever place of the queue a picture goes to, and however many frames
// ago that place got one, it ends up equal to the screen: what it lacked of
// the picture before is copied in, then the changes converted onto it.
TEST_P(KeptPictureTest, EveryPictureEqualsTheScreen) {
  const Layout layout = GetParam();
  std::mt19937 random(1234);
  std::vector<uint8_t> screen(layout.Size());  // what converting the whole screen gives
  constexpr int kPlaces = 5;
  std::vector<std::vector<uint8_t>> places(kPlaces, std::vector<uint8_t>(layout.Size(), 0));
  KeptPicture kept(layout.width, layout.height, layout.Size());
  ASSERT_TRUE(kept.Empty());
  ASSERT_FALSE(kept.Update(places[0].data())) << "nothing kept yet";

  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> rectCount(0, 24);  // past the point where rectangles merge
  std::uniform_int_distribution<int> place(1, kPlaces - 1);
  int updated = 0;
  bool mustBeWhole = true;  // nothing kept yet
  for (int step = 0; step < 3000; ++step) {
    const bool whole = mustBeWhole || percent(random) < 3;
    mustBeWhole = false;
    std::vector<ScreenRect> rects;
    if (whole) {
      for (uint8_t& byte : screen) byte = static_cast<uint8_t>(random());
    } else {
      rects.resize(rectCount(random));
      for (ScreenRect& rect : rects) {
        rect = RandomRect(layout, &random);
        ChangeScreen(layout, rect, &random, &screen);
      }
    }
    // Some frames find no room in the queue, and the next one is converted
    // whole. The room is mostly where the last picture went, as when the
    // encoder keeps up.
    if (percent(random) < 10) {
      mustBeWhole = true;
      continue;
    }
    std::vector<uint8_t>& room = places[percent(random) < 60 ? 0 : place(random)];
    if (whole) {
      room = screen;
      kept.Replaced(room.data());
    } else {
      ASSERT_TRUE(kept.Update(room.data())) << "step " << step;
      ConvertOnto(layout, rects, screen, &room);
      kept.Changed(room.data(), rects);
      ++updated;
    }
    ASSERT_EQ(0, memcmp(screen.data(), room.data(), screen.size())) << "step " << step;
    ASSERT_FALSE(kept.Empty());
  }
  EXPECT_GT(updated, 2000);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeptPictureTest,
                         testing::Values(Layout{16, 8}, Layout{15, 9}, Layout{33, 17}, Layout{2, 2}, Layout{1, 1}),
                         [](const testing::TestParamInfo<Layout>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(KeptPictureCopiesTest, CopiesOnlyWhatThePlaceLacks) {
  const Layout layout{1920, 1080};
  std::vector<uint8_t> first(layout.Size(), 16);
  std::vector<uint8_t> place(layout.Size(), 0);
  std::vector<uint8_t> other(layout.Size(), 0);
  KeptPicture kept(layout.width, layout.height, layout.Size());

  kept.Replaced(first.data());
  ASSERT_TRUE(kept.Update(place.data()));
  EXPECT_EQ(layout.Size(), kept.LastCopied()) << "a place seen first gets the whole picture";
  kept.Changed(place.data(), {ScreenRect{101, 51, 200, 100}});  // widened to 100..200 x 50..100

  ASSERT_TRUE(kept.Update(place.data()));
  EXPECT_EQ(0, kept.LastCopied()) << "the newest picture is there already";
  kept.Changed(place.data(), {});

  ASSERT_TRUE(kept.Update(first.data()));
  EXPECT_EQ(100 * 50 + 2 * 50 * 25, kept.LastCopied()) << "the first place lacks one rectangle";
  kept.Changed(first.data(), {ScreenRect{0, 0, 10, 10}});

  ASSERT_TRUE(kept.Update(other.data()));
  EXPECT_EQ(layout.Size(), kept.LastCopied());
  kept.Changed(other.data(), {ScreenRect{20, 0, 30, 10}});
  ASSERT_TRUE(kept.Update(place.data()));
  EXPECT_EQ(2 * (100 + 2 * 25), kept.LastCopied()) << "the place missed two frames' changes";
  kept.Changed(place.data(), {ScreenRect{0, 0, 1920, 4}});
  ASSERT_TRUE(kept.Update(other.data()));
  EXPECT_EQ(1920 * 4 + 2 * 960 * 2, kept.LastCopied()) << "whole rows";
  kept.Changed(other.data(), {});

  // Many small changes become their bounding box, never more than the picture.
  std::vector<ScreenRect> dots;
  for (int i = 0; i < 40; ++i) dots.push_back(ScreenRect{i * 40, i * 20, i * 40 + 2, i * 20 + 2});
  kept.Changed(other.data(), dots);
  ASSERT_TRUE(kept.Update(place.data()));
  EXPECT_LE(kept.LastCopied(), layout.Size());
  EXPECT_GE(kept.LastCopied(), 40 * (4 + 2));
  kept.Changed(place.data(), {});

  kept.Replaced(other.data());
  ASSERT_TRUE(kept.Update(place.data()));
  EXPECT_EQ(layout.Size(), kept.LastCopied()) << "after a whole conversion every other place lacks everything";
}

// Room that overlaps the newest picture cannot take a copy of it: the
// caller converts whole instead.
TEST(KeptPictureCopiesTest, RoomOverlappingTheNewestPictureIsRefused) {
  const Layout layout{16, 8};
  std::vector<uint8_t> ring(3 * layout.Size());
  KeptPicture kept(layout.width, layout.height, layout.Size());
  kept.Replaced(ring.data() + layout.Size());
  EXPECT_FALSE(kept.Update(ring.data() + layout.Size() / 2));
  EXPECT_FALSE(kept.Update(ring.data() + layout.Size() + 1));
  EXPECT_TRUE(kept.Update(ring.data()));
  EXPECT_TRUE(kept.Update(ring.data() + 2 * layout.Size()));
}

}  // namespace
