// The stream's byte orders into BGRA, and the pointer drawn from cursor
// metadata.

#include <gtest/gtest.h>

#include <vector>

#include "capture/portal/pixelorder.h"
#include "capture/portal/streamcursor.h"

namespace {

struct OrderCase {
  StreamPixelOrder order;
  uint8_t in[4];
  uint8_t out[4];
};

TEST(PixelOrderTest, EveryOrderBecomesBgra) {
  // One pixel of red 0x11, green 0x22, blue 0x33, fourth byte 0x44.
  const OrderCase cases[] = {
      {StreamPixelOrder::BGRx, {0x33, 0x22, 0x11, 0x44}, {0x33, 0x22, 0x11, 0x44}},
      {StreamPixelOrder::BGRA, {0x33, 0x22, 0x11, 0x44}, {0x33, 0x22, 0x11, 0x44}},
      {StreamPixelOrder::RGBx, {0x11, 0x22, 0x33, 0x44}, {0x33, 0x22, 0x11, 0x44}},
      {StreamPixelOrder::RGBA, {0x11, 0x22, 0x33, 0x44}, {0x33, 0x22, 0x11, 0x44}},
  };
  for (const OrderCase& test : cases) {
    // Three by two pixels, the source's rows padded to 16 bytes.
    std::vector<uint8_t> source(16 * 2, 0xee);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) std::copy(test.in, test.in + 4, source.begin() + y * 16 + x * 4);
    }
    std::vector<uint8_t> target(3 * 2 * 4, 0);
    ASSERT_TRUE(CopyToBgra(test.order, source.data(), 16, 3, 2, target.data(), 12));
    for (size_t i = 0; i < target.size(); ++i) {
      EXPECT_EQ(target[i], test.out[i % 4]) << PixelOrderName(test.order) << " byte " << i;
    }
  }
  std::vector<uint8_t> target(4, 0);
  EXPECT_FALSE(CopyToBgra(StreamPixelOrder::Unknown, target.data(), 4, 1, 1, target.data(), 4));
}

TEST(StreamCursorTest, HotSpotLandsOnThePositionAndIsClipped) {
  StreamCursor cursor;
  cursor.visible = true;
  cursor.width = 4;
  cursor.height = 4;
  cursor.hotX = 1;
  cursor.hotY = 1;
  cursor.bgra.assign(4 * 4 * 4, 0);
  for (int i = 0; i < 16; ++i) {
    cursor.bgra[i * 4 + 2] = 0xff;  // opaque red
    cursor.bgra[i * 4 + 3] = 0xff;
  }
  cursor.bgra[3] = 0;  // the top-left pixel is transparent
  // A frame covering (10, 10)-(20, 20) of the monitor; the pointer at
  // (10, 10) reaches one pixel past its top-left edge.
  cursor.x = 10;
  cursor.y = 10;
  std::vector<uint8_t> frame(10 * 10 * 4, 0x80);
  DrawStreamCursor(cursor, ScreenRect{10, 10, 20, 20}, frame.data());
  auto at = [&](int x, int y) { return frame.data() + (y * 10 + x) * 4; };
  EXPECT_EQ(at(0, 0)[2], 0xff);
  EXPECT_EQ(at(2, 2)[2], 0xff);
  EXPECT_EQ(at(2, 2)[0], 0x00);
  EXPECT_EQ(at(3, 3)[2], 0x80) << "outside the picture";
  cursor.visible = false;
  std::vector<uint8_t> untouched(10 * 10 * 4, 0x80);
  DrawStreamCursor(cursor, ScreenRect{10, 10, 20, 20}, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(10 * 10 * 4, 0x80));
}

}  // namespace
