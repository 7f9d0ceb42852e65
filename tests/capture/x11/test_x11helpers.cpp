// The pure parts of X11 capture: clipping a capture rectangle against the
// screen, copying an image into a frame, and blending the pointer.

#include <gtest/gtest.h>

#include <vector>

#include "capture/x11/ximagearea.h"
#include "capture/x11/cursorpainter.h"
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

}  // namespace
