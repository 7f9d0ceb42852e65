// SwsHelper: BGRA captures to the encoder's pixel format and size.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/swshelper.h"
#include "support/logcapture.h"

extern "C" {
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

}  // namespace
