// CreateVideoEncoder and the Quick Sync probe on a machine without Quick
// Sync hardware.

#include <gtest/gtest.h>

#include "engine/video/qsv264encoder.h"
#include "engine/video/x264encoder.h"
#ifdef QUILLON_HAVE_LIBX264
#include "engine/video/libx264encoder.h"
#endif
#include "support/logcapture.h"

namespace {

bool QuickSyncOpens() {
  Qsv264Encoder probe;
  return probe.IsSupported();
}

TEST(CreateVideoEncoderTest, FallsBackToTheSoftwareEncoderWithoutQuickSync) {
  if (QuickSyncOpens()) GTEST_SKIP() << "this machine has Quick Sync";
  LogCapture log;
  std::unique_ptr<VideoEncoderInterface> encoder = CreateVideoEncoder();
  ASSERT_NE(encoder, nullptr);
#ifdef QUILLON_HAVE_LIBX264
  // libx264 itself where FFmpeg would take it too.
  if (X264Encoder::SoftwareCodecName() == "libx264") {
    EXPECT_NE(dynamic_cast<Libx264Encoder*>(encoder.get()), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<X264Encoder*>(encoder.get()), nullptr);
  }
#else
  EXPECT_NE(dynamic_cast<X264Encoder*>(encoder.get()), nullptr);
#endif
  EXPECT_TRUE(encoder->IsSupported());
  EXPECT_EQ(encoder->PixelFormat(), 0);
  // The probe says "can't find h264 qsv" when FFmpeg lacks the encoder and
  // nothing when it has it but it does not open.
  for (const std::string& message : log.Messages(google::GLOG_ERROR)) {
    EXPECT_EQ(message, "can't find h264 qsv");
  }
  if (avcodec_find_encoder_by_name("h264_qsv") == nullptr) {
    EXPECT_TRUE(log.Contains("can't find h264 qsv"));
  }
  EXPECT_EQ(encoder->Init(320, 240, 25, 100, 2), 0);
  EXPECT_GT(encoder->ExtradataSize(), 0);
}

TEST(CreateVideoEncoderTest, QuickSyncEncoderWantsNv12) {
  Qsv264Encoder encoder;
  EXPECT_EQ(encoder.PixelFormat(), 23);
  if (QuickSyncOpens()) GTEST_SKIP() << "this machine has Quick Sync";
  LogCapture log;
  const int result = encoder.Init(320, 240, 25, 100, 2);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(log.Contains(result == 2 ? "x264 not found" : "avcodec open failed"));
  EXPECT_EQ(encoder.Start(), -1);
}

}  // namespace
