// Pictures in the encoder's queue brought up to date by copying only what
// changed.

#include "engine/slotrefresher.h"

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

// What the converter does with a changed rectangle: it rewrites the whole
// 2x2 blocks the rectangle touches, inside the picture.
void Convert(const Layout& layout, const ScreenRect& rect, std::mt19937* random, std::vector<uint8_t>* picture) {
  const int left = std::max<int32_t>(rect.left, 0) & ~1;
  const int top = std::max<int32_t>(rect.top, 0) & ~1;
  int right = std::min<int32_t>(rect.right, layout.width);
  int bottom = std::min<int32_t>(rect.bottom, layout.height);
  if (right <= std::max<int32_t>(rect.left, 0) || bottom <= std::max<int32_t>(rect.top, 0)) return;
  for (int y = top; y < bottom + (bottom & 1) && y < layout.height; ++y) {
    for (int x = left; x < right + (right & 1) && x < layout.width; ++x) {
      (*picture)[y * layout.width + x] = static_cast<uint8_t>((*random)());
    }
  }
  const int chroma = layout.width * layout.height;
  const int plane = layout.ChromaWidth() * layout.ChromaHeight();
  for (int y = top / 2; y < (bottom + 1) / 2; ++y) {
    for (int x = left / 2; x < (right + 1) / 2; ++x) {
      (*picture)[chroma + y * layout.ChromaWidth() + x] = static_cast<uint8_t>((*random)());
      (*picture)[chroma + plane + y * layout.ChromaWidth() + x] = static_cast<uint8_t>((*random)());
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

class SlotRefresherTest : public testing::TestWithParam<Layout> {};

// Whatever place of the queue a picture goes to, and however many frames
// ago that place got one, it ends up equal to the kept picture.
TEST_P(SlotRefresherTest, EveryPlaceEndsUpEqualToTheKeptPicture) {
  const Layout layout = GetParam();
  std::mt19937 random(1234);
  std::vector<uint8_t> kept(layout.Size());
  for (uint8_t& byte : kept) byte = static_cast<uint8_t>(random());
  constexpr int kPlaces = 5;
  std::vector<std::vector<uint8_t>> places(kPlaces, std::vector<uint8_t>(layout.Size(), 0));
  SlotRefresher refresher(layout.width, layout.height);
  ASSERT_EQ(layout.Size(), refresher.PictureSize());

  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> rectCount(0, 24);  // past the point where rectangles merge
  std::uniform_int_distribution<int> place(0, kPlaces - 1);
  int refreshed = 0;
  for (int step = 0; step < 3000; ++step) {
    if (percent(random) < 3) {
      for (uint8_t& byte : kept) byte = static_cast<uint8_t>(random());
      refresher.ChangedWhole();
    } else {
      std::vector<ScreenRect> rects(rectCount(random));
      for (ScreenRect& rect : rects) {
        rect = RandomRect(layout, &random);
        Convert(layout, rect, &random, &kept);
      }
      refresher.Changed(rects);
    }
    // Some frames find no room in the queue; the place is mostly the one
    // the last picture went to, as when the encoder keeps up.
    if (percent(random) < 10) continue;
    const int chosen = percent(random) < 60 ? 0 : place(random);
    refresher.Refresh(kept.data(), places[chosen].data());
    ASSERT_EQ(0, memcmp(kept.data(), places[chosen].data(), kept.size()))
        << "place " << chosen << " differs after step " << step;
    ++refreshed;
  }
  EXPECT_GT(refreshed, 2500);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlotRefresherTest,
                         testing::Values(Layout{16, 8}, Layout{15, 9}, Layout{33, 17}, Layout{2, 2}, Layout{1, 1}),
                         [](const testing::TestParamInfo<Layout>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(SlotRefresherCopiesTest, CopiesOnlyWhatChangedSinceThePlaceLastGotAPicture) {
  const Layout layout{1920, 1080};
  std::vector<uint8_t> kept(layout.Size(), 16);
  std::vector<uint8_t> place(layout.Size(), 0);
  std::vector<uint8_t> other(layout.Size(), 0);
  SlotRefresher refresher(layout.width, layout.height);

  refresher.Refresh(kept.data(), place.data());
  EXPECT_EQ(layout.Size(), refresher.LastCopied()) << "a place seen first gets the whole picture";

  refresher.Changed({ScreenRect{101, 51, 200, 100}});  // widened to 100..200 x 50..100
  refresher.Refresh(kept.data(), place.data());
  EXPECT_EQ(100 * 50 + 2 * 50 * 25, refresher.LastCopied());

  refresher.Changed({});
  refresher.Refresh(kept.data(), place.data());
  EXPECT_EQ(0, refresher.LastCopied()) << "nothing changed";

  refresher.Refresh(kept.data(), other.data());
  refresher.Changed({ScreenRect{0, 0, 10, 10}});
  refresher.Refresh(kept.data(), place.data());
  refresher.Changed({ScreenRect{20, 0, 30, 10}});
  refresher.Refresh(kept.data(), other.data());
  EXPECT_EQ(2 * (100 + 2 * 25), refresher.LastCopied()) << "the other place missed two frames' changes";

  // Many small changes become their bounding box, never more than the picture.
  std::vector<ScreenRect> dots;
  for (int i = 0; i < 40; ++i) dots.push_back(ScreenRect{i * 40, i * 20, i * 40 + 2, i * 20 + 2});
  refresher.Changed(dots);
  refresher.Refresh(kept.data(), place.data());
  EXPECT_LE(refresher.LastCopied(), layout.Size());
  EXPECT_GE(refresher.LastCopied(), 40 * (4 + 2));

  refresher.ChangedWhole();
  refresher.Refresh(kept.data(), place.data());
  EXPECT_EQ(layout.Size(), refresher.LastCopied());
}

}  // namespace
