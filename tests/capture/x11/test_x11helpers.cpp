// The pure parts of X11 capture: clipping a capture rectangle against the
// screen, copying an image into a frame, blending the pointer and taking it
// out again, and the arithmetic of changed rectangles.

#include <gtest/gtest.h>

#include <vector>

#include "capture/x11/ximagearea.h"
#include "capture/x11/cursorpainter.h"
#include "capture/x11/damagerects.h"
#include "capture/x11/pointerunderlay.h"
#include "x11testsupport.h"

namespace {

// A BGRX XImage over `data`, rows of `stride` bytes (no server needed).
XImage MakeImage(std::vector<uint8_t>& data, int width, int height, int stride) {
  XImage image{};
  image.width = width;
  image.height = height;
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(data.data());
  image.byte_order = LSBFirst;
  image.bits_per_pixel = 32;
  image.depth = 24;
  image.bytes_per_line = stride;
  image.red_mask = 0xff0000;
  image.green_mask = 0xff00;
  image.blue_mask = 0xff;
  return image;
}

TEST(CaptureAreaTest, VisiblePartIsTheIntersectionWithTheScreen) {
  const ScreenRect screen{0, 0, 1920, 1080};
  struct Case {
    ScreenRect frame;
    ScreenRect visible;
  } cases[] = {
      {{100, 50, 900, 650}, {100, 50, 900, 650}},
      {{1800, 950, 2100, 1250}, {1800, 950, 1920, 1080}},
      {{-50, -50, 150, 150}, {0, 0, 150, 150}},
      {{2000, 0, 2320, 240}, {0, 0, 0, 0}},
  };
  for (const Case& test : cases) {
    const CaptureArea area = MakeCaptureArea(test.frame, screen);
    EXPECT_EQ(area.visible.left, test.visible.left);
    EXPECT_EQ(area.visible.top, test.visible.top);
    EXPECT_EQ(area.visible.right, test.visible.right);
    EXPECT_EQ(area.visible.bottom, test.visible.bottom);
    EXPECT_EQ(area.FrameWidth(), RectWidth(test.frame));
  }
}

TEST(CaptureAreaTest, CopyPlacesTheVisiblePartAndBlanksTheRest) {
  // Frame (-2, -1)-(6, 3) over a 4 x 2 screen: the visible part (0, 0)-(4, 2)
  // is frame columns 2..5 of rows 1..2, with margins on all four sides.
  const CaptureArea area = MakeCaptureArea({-2, -1, 6, 3}, {0, 0, 4, 2});
  std::vector<uint8_t> source(2 * 20, 0x11);  // rows padded to 20 bytes
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) source[row * 20 + column * 4] = static_cast<uint8_t>(10 * row + column);
  }
  XImage image = MakeImage(source, 4, 2, 20);
  ASSERT_TRUE(IsBgrxImage(&image));
  std::vector<uint8_t> frame(8 * 4 * 4, 0xee);  // stale content everywhere
  CopyIntoFrame(area, &image, frame.data());
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 8; ++column) {
      if (row >= 1 && row <= 2 && column >= 2 && column <= 5) {
        EXPECT_EQ(frame[(row * 8 + column) * 4], 10 * (row - 1) + (column - 2)) << row << "," << column;
      } else {
        EXPECT_EQ(PixelAt(frame, 8, column, row), 0u) << row << "," << column;
      }
    }
  }
  CopyIntoFrame(area, nullptr, frame.data());
  EXPECT_EQ(PixelAt(frame, 8, 3, 1), 0u) << "no image: all black";
}

TEST(CaptureAreaTest, OnlyBgrxImagesAreAccepted) {
  std::vector<uint8_t> data(16);
  XImage image = MakeImage(data, 2, 2, 8);
  EXPECT_TRUE(IsBgrxImage(&image));
  image.bits_per_pixel = 16;
  EXPECT_FALSE(IsBgrxImage(&image));
  image = MakeImage(data, 2, 2, 8);
  image.red_mask = 0xff;
  image.blue_mask = 0xff0000;
  EXPECT_FALSE(IsBgrxImage(&image));
  EXPECT_FALSE(IsBgrxImage(nullptr));
}

TEST(CursorBlendTest, PremultipliedPixelsBlendOverTheFrame) {
  // A 2 x 1 picture: opaque red, then half-transparent premultiplied green
  // (alpha 0x80, green 0x80).
  unsigned long picture[2] = {0xffff0000ul, 0x80008000ul};
  XFixesCursorImage cursor{};
  cursor.x = 11;
  cursor.y = 21;
  cursor.xhot = 1;
  cursor.yhot = 1;
  cursor.width = 2;
  cursor.height = 1;
  cursor.pixels = picture;
  // A 4 x 4 frame at (8, 20), white; the picture's top-left lands at (2, 0).
  std::vector<uint8_t> frame(4 * 4 * 4, 0xff);
  BlendCursorImage(cursor, {8, 20, 12, 24}, frame.data());
  EXPECT_EQ(PixelAt(frame, 4, 2, 0), 0xff0000u);
  // 0x80 + 0xff x 0x7f / 0xff = 0xff for green, 0x7f for red and blue.
  EXPECT_EQ(PixelAt(frame, 4, 3, 0), 0x7fff7fu);
  EXPECT_EQ(PixelAt(frame, 4, 1, 0), 0xffffffu);
  EXPECT_EQ(PixelAt(frame, 4, 2, 1), 0xffffffu);
}

TEST(CursorBlendTest, PicturesAreClippedAtEveryEdge) {
  std::vector<unsigned long> picture(6 * 6, 0xff0000fful);  // opaque blue
  XFixesCursorImage cursor{};
  cursor.width = 6;
  cursor.height = 6;
  cursor.pixels = picture.data();
  const ScreenRect frameRect{100, 100, 104, 104};
  // Guard bytes around the 4 x 4 frame catch writes outside it.
  const int pixels[][2] = {{97, 97}, {102, 97}, {97, 102}, {102, 102}, {90, 90}, {110, 110}};
  for (const auto& position : pixels) {
    std::vector<uint8_t> buffer(4 * 4 * 4 + 128, 0x55);
    uint8_t* frame = buffer.data() + 64;
    cursor.x = position[0];
    cursor.y = position[1];
    BlendCursorImage(cursor, frameRect, frame);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(buffer[i], 0x55);
      EXPECT_EQ(buffer[buffer.size() - 1 - i], 0x55);
    }
  }
  // Hot spot near the bottom-right corner: only the top-left of the
  // picture shows, in the frame's bottom-right pixels.
  std::vector<uint8_t> frame(4 * 4 * 4, 0);
  cursor.x = 102;
  cursor.y = 103;
  BlendCursorImage(cursor, frameRect, frame.data());
  EXPECT_EQ(PixelAt(frame, 4, 2, 3), 0x0000ffu);
  EXPECT_EQ(PixelAt(frame, 4, 3, 3), 0x0000ffu);
  EXPECT_EQ(PixelAt(frame, 4, 1, 3), 0u);
  EXPECT_EQ(PixelAt(frame, 4, 2, 2), 0u);
}

// The bounding box of the pixels that are not zero; empty when none.
ScreenRect PaintedBox(const std::vector<uint8_t>& frame, int width, int height) {
  ScreenRect box{};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (PixelAt(frame, width, x, y) != 0) box = UniteRects(box, {x, y, x + 1, y + 1});
    }
  }
  return box;
}

bool SameRect(const ScreenRect& a, const ScreenRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(CursorBlendTest, PlacementIsWhereTheUnderlayIsTakenAndPutBack) {
  std::vector<unsigned long> picture(6 * 6, 0xff0000fful);  // opaque blue
  XFixesCursorImage cursor{};
  cursor.width = 6;
  cursor.height = 6;
  cursor.xhot = 2;
  cursor.yhot = 3;
  cursor.pixels = picture.data();
  const ScreenRect frameRect{100, 100, 116, 112};
  const int positions[][2] = {{108, 106}, {100, 100}, {115, 111}, {96, 104}, {90, 90}, {130, 105}};
  for (const auto& position : positions) {
    cursor.x = position[0];
    cursor.y = position[1];
    std::vector<uint8_t> frame(16 * 12 * 4, 0);  // all black: what is painted is the pointer
    const DrawnPointer drawn = PlaceCursorImage(cursor, frameRect);
    const std::vector<uint8_t> before = frame;
    PointerUnderlay underlay;
    if (drawn.drawn) underlay.Save(frame.data(), 16, drawn.rect);
    BlendCursorImage(cursor, frameRect, frame.data());
    const ScreenRect painted = PaintedBox(frame, 16, 12);
    EXPECT_TRUE(SameRect(painted, drawn.rect)) << "at " << position[0] << "," << position[1];
    EXPECT_EQ(drawn.drawn, !RectIsEmpty(painted));
    EXPECT_EQ(drawn.placed.left, position[0] - 2 - 100);
    underlay.Restore(frame.data(), 16);
    EXPECT_EQ(frame, before) << "the underlay must take the pointer out again";
  }
}

TEST(DamageRectsTest, RootRectanglesBecomeClippedFrameRectangles) {
  const ScreenRect frameRect{100, 50, 900, 650};
  const ScreenRect visible = frameRect;
  const std::vector<ScreenRect> root = {
      {150, 60, 170, 80},     // inside
      {0, 0, 120, 60},        // across the top-left corner
      {880, 640, 1000, 700},  // across the bottom-right corner
      {1000, 0, 1100, 100},   // outside
      {500, 500, 500, 520},   // empty
  };
  const std::vector<ScreenRect> expected = {{50, 10, 70, 30}, {0, 0, 20, 10}, {780, 590, 800, 600}};
  const std::vector<ScreenRect> frame = ToFrameRects(root, visible, frameRect);
  ASSERT_EQ(frame.size(), expected.size());
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_TRUE(SameRect(frame[i], expected[i])) << "rectangle " << i;
}

TEST(DamageRectsTest, MergingKeepsEveryChangedPixelCovered) {
  struct Case {
    const char* name;
    std::vector<ScreenRect> rects;
    size_t maxCount;
    size_t expectedCount;
  };
  std::vector<ScreenRect> many;
  for (int i = 0; i < 100; ++i) many.push_back({i * 7 % 300, i * 13 % 200, i * 7 % 300 + 3, i * 13 % 200 + 2});
  std::vector<ScreenRect> scattered;
  for (int i = 0; i < 30; ++i) scattered.push_back({i * 37 % 500, i * 53 % 400, i * 37 % 500 + 4, i * 53 % 400 + 4});
  const Case cases[] = {
      {"FewStayAsTheyAre", {{0, 0, 10, 10}, {50, 50, 60, 60}}, 8, 2},
      {"NeighboursMergeFirst", {{0, 0, 10, 10}, {10, 0, 20, 10}, {300, 300, 310, 310}}, 2, 2},
      {"Scattered", scattered, 8, 8},
      {"ManyBecomeTheirBoundingBox", many, 8, 1},
  };
  for (const Case& c : cases) {
    const std::vector<ScreenRect> merged = MergeRects(c.rects, c.maxCount);
    EXPECT_EQ(merged.size(), c.expectedCount) << c.name;
    for (const ScreenRect& rect : c.rects) {
      bool covered = false;
      for (const ScreenRect& into : merged) covered = covered || SameRect(IntersectRects(rect, into), rect);
      EXPECT_TRUE(covered) << c.name << ": " << rect.left << "," << rect.top << " is not covered";
    }
  }
  const std::vector<ScreenRect> neighbours = MergeRects({{0, 0, 10, 10}, {10, 0, 20, 10}, {300, 300, 310, 310}}, 2);
  EXPECT_TRUE(SameRect(neighbours[0], {0, 0, 20, 10})) << "the pair that adds no area merges";
}

}  // namespace
