// SwsHelper: BGRA captures to the encoder's pixel format and size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/swshelper.h"
#include "support/logcapture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace {

struct Bgra {
  uint8_t b, g, r;
};

// A BGRA frame whose left half is `left` and right half `right`.
AvFramePtr MakeBgraFrame(int width, int height, Bgra left, Bgra right) {
  AvFramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      const Bgra& c = x < width / 2 ? left : right;
      row[4 * x] = c.b;
      row[4 * x + 1] = c.g;
      row[4 * x + 2] = c.r;
      row[4 * x + 3] = 255;
    }
  }
  return frame;
}

// Limited-range BT.601, which the scaler uses for RGB to YUV by default.
void ExpectedYuv(Bgra c, double* y, double* u, double* v) {
  *y = 16 + 219.0 * (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0;
  *u = 128 + 224.0 * (-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b) / 255.0;
  *v = 128 + 224.0 * (0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b) / 255.0;
}

// Y, U, V of packed 4:2:0 bytes (planar or NV12) at a luma position.
void SampleYuv(const uint8_t* bytes, int format, int width, int height, int x, int y, int* Y, int* U,
               int* V) {
  const uint8_t* luma = bytes;
  const uint8_t* chroma = bytes + width * height;
  *Y = luma[y * width + x];
  const int cw = width / 2;
  const int cx = x / 2, cy = y / 2;
  if (format == AV_PIX_FMT_NV12) {
    *U = chroma[cy * width + 2 * cx];
    *V = chroma[cy * width + 2 * cx + 1];
  } else {
    *U = chroma[cy * cw + cx];
    *V = chroma[(height / 2) * cw + cy * cw + cx];
  }
}

struct SizeCase {
  int srcW, srcH, dstFormat, dstW, dstH, bytes;
};

TEST(SwsHelperTest, BufferHoldsOnePackedPictureOfTheDestination) {
  const SizeCase cases[] = {{2560, 1440, AV_PIX_FMT_NV12, 1920, 1080, 3110400},
                            {800, 600, AV_PIX_FMT_YUV420P, 800, 600, 720000},
                            {1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, 1382400}};
  for (const SizeCase& c : cases) {
    SwsHelper helper;
    ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, c.srcW, c.srcH, c.dstFormat, c.dstW, c.dstH), 0);
    const AvFramePtr source = MakeBgraFrame(c.srcW, c.srcH, {0, 0, 255}, {255, 0, 0});
    for (int round = 0; round < 2; ++round) {
      uint8_t* buffer = nullptr;
      int size = 0;
      ASSERT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), 0);
      EXPECT_NE(buffer, nullptr);
      EXPECT_EQ(size, c.bytes) << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH;
    }
  }
}

// Solid colours come out as their YUV values, left stays left, and the
// scaled halves keep their place.
TEST(SwsHelperTest, ColoursConvertAndHalvesKeepTheirSide) {
  const Bgra colours[] = {{255, 255, 255}, {0, 0, 0},       {0, 0, 255},  {0, 255, 0},
                          {255, 0, 0},     {128, 128, 128}, {0, 255, 255}};
  for (int format : {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}) {
    for (const Bgra& left : colours) {
      const Bgra right{uint8_t(255 - left.b), uint8_t(255 - left.g), uint8_t(255 - left.r)};
      SwsHelper helper;
      ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, 640, 360, format, 320, 180), 0);
      const AvFramePtr source = MakeBgraFrame(640, 360, left, right);
      uint8_t* buffer = nullptr;
      int size = 0;
      ASSERT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), 0);
      for (const auto& [x, colour] : {std::pair<int, Bgra>{40, left}, std::pair<int, Bgra>{280, right}}) {
        double ey, eu, ev;
        ExpectedYuv(colour, &ey, &eu, &ev);
        int y, u, v;
        SampleYuv(buffer, format, 320, 180, x, 90, &y, &u, &v);
        const std::string what = "format " + std::to_string(format) + " rgb " + std::to_string(colour.r) +
                                 "," + std::to_string(colour.g) + "," + std::to_string(colour.b);
        EXPECT_NEAR(y, ey, 2.5) << what;
        EXPECT_NEAR(u, eu, 2.5) << what;
        EXPECT_NEAR(v, ev, 2.5) << what;
      }
    }
  }
}

TEST(SwsHelperTest, ScaleToFrameCarriesTheCaptureTimestamps) {
  SwsHelper helper;
  ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, 800, 600, AV_PIX_FMT_YUV420P, 640, 480), 0);
  const AvFramePtr source = MakeBgraFrame(800, 600, {0, 0, 255}, {0, 0, 255});
  for (int64_t pts : {int64_t(123456789), int64_t(123496789)}) {
    source->pts = pts;
    source->pkt_dts = pts - 5;
    AVFrame* frame = nullptr;
    ASSERT_EQ(helper.ScaleToFrame(source.get(), &frame), 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pts, pts);
    EXPECT_EQ(frame->pkt_dts, pts - 5);
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
    double ey, eu, ev;
    ExpectedYuv({0, 0, 255}, &ey, &eu, &ev);
    EXPECT_NEAR(frame->data[0][240 * frame->linesize[0] + 320], ey, 2.5);
    EXPECT_NEAR(frame->data[2][120 * frame->linesize[2] + 160], ev, 2.5);
  }
}

TEST(SwsHelperTest, ConversionsBeforeInitOrAfterReleaseFail) {
  SwsHelper helper;
  const AvFramePtr source = MakeBgraFrame(64, 64, {0, 0, 0}, {0, 0, 0});
  uint8_t* buffer = nullptr;
  int size = 0;
  AVFrame* frame = nullptr;
  EXPECT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), -1);
  EXPECT_EQ(helper.ScaleToFrame(source.get(), &frame), -1);
  ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, 64, 64, AV_PIX_FMT_YUV420P, 64, 64), 0);
  EXPECT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), 0);
  helper.Release();
  EXPECT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), -1);
  EXPECT_EQ(helper.ScaleToFrame(source.get(), &frame), -1);
}

TEST(SwsHelperTest, InitLogsTheSizesOnceAndASecondInitChangesNothing) {
  LogCapture log;
  SwsHelper helper;
  ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, 2560, 1440, AV_PIX_FMT_NV12, 1920, 1080), 0);
  EXPECT_TRUE(
      log.Contains(google::GLOG_INFO, "SRC IS 2560,height is 1440,dst width is 1920,dst height is 1080"));
  log.Clear();
  EXPECT_EQ(helper.Init(AV_PIX_FMT_BGRA, 800, 600, AV_PIX_FMT_YUV420P, 800, 600), 0);
  EXPECT_TRUE(log.Entries().empty());
  const AvFramePtr source = MakeBgraFrame(2560, 1440, {0, 0, 0}, {0, 0, 0});
  uint8_t* buffer = nullptr;
  int size = 0;
  ASSERT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), 0);
  EXPECT_EQ(size, 3110400);
}

TEST(SwsHelperTest, ImpossibleConversionFailsInit) {
  struct Case {
    const char* name;
    int dstFormat, dstW, dstH;
  } cases[] = {{"HardwareSurface", AV_PIX_FMT_VAAPI, 800, 600}, {"NoPicture", AV_PIX_FMT_YUV420P, 0, 0}};
  for (const Case& c : cases) {
    LogCapture log;
    SwsHelper helper;
    EXPECT_EQ(helper.Init(AV_PIX_FMT_BGRA, 800, 600, c.dstFormat, c.dstW, c.dstH), -1) << c.name;
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "sws get context failed")) << c.name;
    const AvFramePtr source = MakeBgraFrame(800, 600, {0, 0, 0}, {0, 0, 0});
    uint8_t* buffer = nullptr;
    int size = 0;
    EXPECT_EQ(helper.ScaleToBuffer(source.get(), &buffer, &size), -1) << c.name;
  }
}

// ---- Same-size BGRA to yuv420p (libyuv) and changed rectangles ----

// A BGRA frame of random pixels.
AvFramePtr MakeNoiseFrame(int width, int height, unsigned seed) {
  AvFramePtr frame = MakeBgraFrame(width, height, {0, 0, 0}, {0, 0, 0});
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < 4 * width; ++x) row[x] = x % 4 == 3 ? 255 : uint8_t(random());
  }
  return frame;
}

// A screen-like BGRA frame: 16x16 tiles of random colours, each tile either
// flat or a gradient across it.
AvFramePtr MakeTileFrame(int width, int height, unsigned seed) {
  AvFramePtr frame = MakeBgraFrame(width, height, {0, 0, 0}, {0, 0, 0});
  std::mt19937 random(seed);
  const int columns = (width + 15) / 16;
  std::vector<uint32_t> tiles(size_t(columns) * ((height + 15) / 16));
  for (uint32_t& tile : tiles) tile = random();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      const uint32_t tile = tiles[size_t(y / 16) * columns + x / 16];
      const int ramp = (tile >> 24) & 1 ? 8 * (x % 16) : 0;
      row[4 * x] = uint8_t(tile);
      row[4 * x + 1] = uint8_t(std::min(255, int((tile >> 8) & 0xff) + ramp));
      row[4 * x + 2] = uint8_t(tile >> 16);
      row[4 * x + 3] = 255;
    }
  }
  return frame;
}

// The planes of a packed yuv420p picture.
struct Planes {
  Planes(const uint8_t* bytes, int width, int height) {
    av_image_fill_arrays(data, strides, bytes, AV_PIX_FMT_YUV420P, width, height, 1);
  }
  uint8_t* data[4] = {nullptr};
  int strides[4] = {0};
};

// source through swscale set up as the program did before libyuv (bicubic).
std::vector<uint8_t> SwscaleYuv(const AVFrame* source) {
  const int w = source->width, h = source->height;
  SwsContextPtr context(sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr));
  EXPECT_NE(context, nullptr);
  std::vector<uint8_t> bytes(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1));
  Planes out(bytes.data(), w, h);
  sws_scale(context.get(), source->data, source->linesize, 0, h, out.data, out.strides);
  return bytes;
}

std::vector<uint8_t> HelperYuv(SwsHelper* helper, const AVFrame* source) {
  std::vector<uint8_t> bytes(helper->BufferSize());
  EXPECT_EQ(helper->ScaleInto(source, bytes.data()), 0);
  return bytes;
}

const uint8_t* PixelAt(const AVFrame* frame, int x, int y) { return frame->data[0] + y * frame->linesize[0] + 4 * x; }

// Whether the chroma sample (cx, cy) lies in a flat part of the picture:
// its two columns are the same colour over the rows swscale's vertical
// chroma filter reaches (four either side).
bool FlatAround(const AVFrame* frame, int cx, int cy) {
  const uint8_t* first = PixelAt(frame, 2 * cx, 2 * cy);
  for (int y = std::max(0, 2 * cy - 4); y < std::min(frame->height, 2 * cy + 6); ++y) {
    for (int x = 2 * cx; x < std::min(frame->width, 2 * cx + 2); ++x) {
      if (std::memcmp(PixelAt(frame, x, y), first, 3) != 0) return false;
    }
  }
  return true;
}

struct ConvertSize {
  int width, height;
};
const ConvertSize kConvertSizes[] = {{1920, 1080}, {1366, 768}, {641, 479}, {2, 2}, {33, 17}, {3, 5}};

// The fast conversion gives the scaler's picture: luma within a level
// everywhere, chroma within a level wherever the colour is flat. At colour
// edges they differ by design: swscale filters chroma vertically with a
// bicubic kernel reaching four rows either side (which rings), libyuv
// averages each 2x2 block.
TEST(SwsHelperTest, SameSizeConversionMatchesTheScalerWithinOneLevel) {
  for (const ConvertSize& size : kConvertSizes) {
    // Below 8 pixels across (but for 2) swscale's chroma is off even on a
    // flat picture; the test below checks those sizes against the formula.
    if (size.width < 8 && size.width != 2) continue;
    const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
    SwsHelper helper;
    ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, size.width, size.height, AV_PIX_FMT_YUV420P, size.width, size.height),
              0);
    EXPECT_TRUE(helper.CanConvertRects()) << what;
    const AvFramePtr source = MakeTileFrame(size.width, size.height, 11);
    std::vector<uint8_t> fast = HelperYuv(&helper, source.get());
    std::vector<uint8_t> reference = SwscaleYuv(source.get());
    ASSERT_EQ(fast.size(), reference.size()) << what;
    const Planes a(fast.data(), size.width, size.height), b(reference.data(), size.width, size.height);
    int worstLuma = 0, worstChroma = 0, flatSamples = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        worstLuma = std::max(worstLuma, std::abs(a.data[0][y * a.strides[0] + x] - b.data[0][y * b.strides[0] + x]));
      }
    }
    for (int cy = 0; cy < (size.height + 1) / 2; ++cy) {
      // Not the last column of an odd width: swscale mixes in a pixel past
      // the row's end there (the test below checks that column).
      for (int cx = 0; cx < size.width / 2; ++cx) {
        if (!FlatAround(source.get(), cx, cy)) continue;
        ++flatSamples;
        for (int p = 1; p <= 2; ++p) {
          const int d = std::abs(a.data[p][cy * a.strides[p] + cx] - b.data[p][cy * b.strides[p] + cx]);
          worstChroma = std::max(worstChroma, d);
        }
      }
    }
    EXPECT_LE(worstLuma, 1) << what;
    EXPECT_LE(worstChroma, 1) << what;
    EXPECT_GT(flatSamples, 0) << what;
  }
}

// Limited-range BT.601 of the mean of each 2x2 block (centred chroma), also
// at odd right and bottom edges where a block has fewer pixels. On noise a
// wrong siting or a skipped pixel is tens of levels off; libyuv's integer
// averaging and its truncating chroma rounding stay within two.
TEST(SwsHelperTest, SameSizeChromaIsTheMeanOfEachTwoByTwoBlock) {
  for (const ConvertSize& size : kConvertSizes) {
    const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height);
    SwsHelper helper;
    ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, size.width, size.height, AV_PIX_FMT_YUV420P, size.width, size.height),
              0);
    const AvFramePtr source = MakeNoiseFrame(size.width, size.height, 5);
    std::vector<uint8_t> fast = HelperYuv(&helper, source.get());
    const Planes out(fast.data(), size.width, size.height);
    double worstLuma = 0, worstChroma = 0;
    for (int cy = 0; cy < (size.height + 1) / 2; ++cy) {
      for (int cx = 0; cx < (size.width + 1) / 2; ++cx) {
        double b = 0, g = 0, r = 0;
        int count = 0;
        for (int y = 2 * cy; y < std::min(size.height, 2 * cy + 2); ++y) {
          for (int x = 2 * cx; x < std::min(size.width, 2 * cx + 2); ++x) {
            const uint8_t* pixel = PixelAt(source.get(), x, y);
            double ey, eu, ev;
            ExpectedYuv({pixel[0], pixel[1], pixel[2]}, &ey, &eu, &ev);
            worstLuma = std::max(worstLuma, std::abs(out.data[0][y * out.strides[0] + x] - ey));
            b += pixel[0], g += pixel[1], r += pixel[2], ++count;
          }
        }
        // Of the mean colour, unrounded.
        const double eu = 128 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / count / 255.0;
        const double ev = 128 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b) / count / 255.0;
        worstChroma = std::max(worstChroma, std::abs(out.data[1][cy * out.strides[1] + cx] - eu));
        worstChroma = std::max(worstChroma, std::abs(out.data[2][cy * out.strides[2] + cx] - ev));
      }
    }
    EXPECT_LE(worstLuma, 1.0) << what;
    EXPECT_LE(worstChroma, 2.0) << what;
  }
}

// A picture converted as a whole from frame A, then only where B differs
// from A, is B converted as a whole, byte for byte.
TEST(SwsHelperTest, ConvertingTheChangedRectanglesGivesTheWholeConversion) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<ScreenRect> rects;  // where B differs from A
  } cases[] = {
      {"SmallRectAtOddCoordinates", 641, 479, {{101, 51, 108, 58}}},
      {"OnePixel", 640, 480, {{33, 77, 34, 78}}},
      {"SeveralOverlapping", 1366, 768, {{10, 10, 200, 100}, {150, 51, 301, 221}, {199, 99, 203, 103}, {10, 10, 200, 100}}},
      {"TouchingRightAndBottomOfOddFrame", 641, 479, {{600, 451, 641, 479}, {3, 470, 9, 479}, {637, 0, 641, 5}}},
      {"TinyOddFrame", 3, 5, {{1, 1, 3, 5}}},
      {"WholeFrame", 1920, 1080, {{0, 0, 1920, 1080}}},
      {"ReachingOutsideTheFrame", 641, 479, {{-7, -3, 20, 9}, {630, 470, 700, 900}}},
  };
  for (const Case& c : cases) {
    SwsHelper helper;
    ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, c.width, c.height, AV_PIX_FMT_YUV420P, c.width, c.height), 0);
    const AvFramePtr a = MakeNoiseFrame(c.width, c.height, 1);
    const AvFramePtr b = MakeNoiseFrame(c.width, c.height, 1);
    const AvFramePtr changes = MakeNoiseFrame(c.width, c.height, 2);
    for (const ScreenRect& rect : c.rects) {
      for (int y = std::max(0, rect.top); y < std::min(c.height, rect.bottom); ++y) {
        for (int x = std::max(0, rect.left); x < std::min(c.width, rect.right); ++x) {
          std::memcpy(b->data[0] + y * b->linesize[0] + 4 * x, PixelAt(changes.get(), x, y), 4);
        }
      }
    }
    std::vector<uint8_t> kept = HelperYuv(&helper, a.get());
    const std::vector<uint8_t> whole = HelperYuv(&helper, b.get());
    ASSERT_NE(kept, whole) << c.name;
    ASSERT_TRUE(helper.ConvertRectsInto(b.get(), c.rects, kept.data())) << c.name;
    EXPECT_TRUE(kept == whole) << c.name;
  }
}

TEST(SwsHelperTest, NoChangedRectanglesLeaveThePictureAsItWas) {
  SwsHelper helper;
  ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, 641, 479, AV_PIX_FMT_YUV420P, 641, 479), 0);
  const AvFramePtr a = MakeNoiseFrame(641, 479, 1);
  const AvFramePtr b = MakeNoiseFrame(641, 479, 2);
  std::vector<uint8_t> kept = HelperYuv(&helper, a.get());
  const std::vector<uint8_t> before = kept;
  const std::vector<ScreenRect> empty[] = {{}, {{5, 5, 5, 9}, {700, 10, 800, 20}, {10, 600, 20, 500}}};
  for (const std::vector<ScreenRect>& rects : empty) {
    ASSERT_TRUE(helper.ConvertRectsInto(b.get(), rects, kept.data()));
    EXPECT_TRUE(kept == before);
  }
}

// Where the rectangles cannot be converted on their own, nothing is written.
TEST(SwsHelperTest, RectanglesAreRefusedWhereTheConversionIsNotLocal) {
  struct Case {
    const char* name;
    int dstFormat, dstW, dstH, sourceW, sourceH;
    bool init;
  } cases[] = {
      {"Scaled", AV_PIX_FMT_YUV420P, 1280, 720, 1920, 1080, true},
      {"Nv12", AV_PIX_FMT_NV12, 1920, 1080, 1920, 1080, true},
      {"SourceOfAnotherSize", AV_PIX_FMT_YUV420P, 1920, 1080, 1280, 720, true},
      {"BeforeInit", AV_PIX_FMT_YUV420P, 1920, 1080, 1920, 1080, false},
  };
  for (const Case& c : cases) {
    SwsHelper helper;
    if (c.init) {
      ASSERT_EQ(helper.Init(AV_PIX_FMT_BGRA, 1920, 1080, c.dstFormat, c.dstW, c.dstH), 0) << c.name;
    }
    const bool local = c.init && c.dstFormat == AV_PIX_FMT_YUV420P && c.dstW == 1920;
    EXPECT_EQ(helper.CanConvertRects(), local) << c.name;
    const AvFramePtr source = MakeNoiseFrame(c.sourceW, c.sourceH, 3);
    std::vector<uint8_t> dst(size_t(c.dstW) * c.dstH * 3 / 2, 0x5a);
    EXPECT_FALSE(helper.ConvertRectsInto(source.get(), {{0, 0, 64, 64}}, dst.data())) << c.name;
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0x5a; })) << c.name;
  }
  SwsHelper released;
  ASSERT_EQ(released.Init(AV_PIX_FMT_BGRA, 64, 64, AV_PIX_FMT_YUV420P, 64, 64), 0);
  released.Release();
  EXPECT_FALSE(released.CanConvertRects());
}

}  // namespace
