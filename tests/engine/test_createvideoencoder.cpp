// CreateVideoEncoder and the hardware encoders' probes on a machine without
// such hardware (on Windows: under Wine, which has Media Foundation but no
// hardware encoder transform, and no Intel runtime for the Media SDK
// dispatcher to load).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <typeinfo>

#include "engine/video/mf264encoder.h"
#include "engine/video/qsv264encoder.h"
#include "engine/video/x264encoder.h"
#ifdef QUILLON_HAVE_LIBX264
#include "engine/video/libx264encoder.h"
#endif
#include "support/logcapture.h"

#ifdef _WIN32
#include <objbase.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdarg>
#include <string>
#include <thread>
#endif

namespace {

bool QuickSyncOpens() {
  FinalEncoder<Qsv264Encoder> probe;
  return probe.IsSupported();
}

#ifdef _WIN32
// FFmpeg's own errors as glog lines ("ffmpeg: [h264_qsv @ ...] ..."), so that
// they fall in order among the program's lines in a LogCapture.
class FfmpegErrorsToGlog {
 public:
  FfmpegErrorsToGlog() { av_log_set_callback(&Forward); }
  ~FfmpegErrorsToGlog() { av_log_set_callback(&av_log_default_callback); }
  FfmpegErrorsToGlog(const FfmpegErrorsToGlog&) = delete;
  FfmpegErrorsToGlog& operator=(const FfmpegErrorsToGlog&) = delete;

 private:
  static void Forward(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(object, level, format, args, line, sizeof(line), &prefix);
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    LOG(INFO) << "ffmpeg: " << text;
  }
};
#endif

bool MediaFoundationHardwareOpens() {
#ifdef _WIN32
  FinalEncoder<Mf264Encoder> probe;
  return probe.IsSupported();
#else
  return false;
#endif
}

TEST(CreateVideoEncoderTest, FallsBackToTheSoftwareEncoderWithoutQuickSync) {
  if (QuickSyncOpens() || MediaFoundationHardwareOpens()) GTEST_SKIP() << "this machine has a hardware encoder";
  ForgetVideoEncoderProbe();  // the probes run in this test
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

// The probes run at the first recording's start only: later ones take the
// kept answer (the same encoder, no probe), also when two ask at once, and
// after ForgetVideoEncoderProbe they run again.
TEST(CreateVideoEncoderTest, ProbesOnceAndKeepsTheAnswer) {
  ForgetVideoEncoderProbe();
  std::unique_ptr<VideoEncoderInterface> first;
  {
    LogCapture log;
    first = CreateVideoEncoder();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(log.Count("video encoder probed: "), 1u);
  }
  {
    LogCapture log;
    std::unique_ptr<VideoEncoderInterface> again = CreateVideoEncoder();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(typeid(*again), typeid(*first));
    EXPECT_FALSE(log.Contains("video encoder probed")) << "probed again";
    EXPECT_FALSE(log.Contains("h264 qsv")) << "the Quick Sync probe ran again";
    EXPECT_FALSE(log.Contains("Media Foundation")) << "the Media Foundation probe ran again";
  }
  ForgetVideoEncoderProbe();
  LogCapture log;
  std::unique_ptr<VideoEncoderInterface> both[2];
  std::thread other([&] { both[1] = CreateVideoEncoder(); });
  both[0] = CreateVideoEncoder();
  other.join();
  ASSERT_NE(both[0], nullptr);
  ASSERT_NE(both[1], nullptr);
  EXPECT_EQ(typeid(*both[0]), typeid(*first));
  EXPECT_EQ(typeid(*both[1]), typeid(*first));
  EXPECT_EQ(log.Count("video encoder probed: "), 1u);
}

#ifdef _WIN32
// The Windows build's FFmpeg has both hardware encoders: Quick Sync
// (through the Media SDK dispatcher) and Media Foundation. Without Intel's
// runtime the dispatcher's MFXInit fails, so Quick Sync does not open (the
// probe itself says nothing then; FFmpeg names the failure); without a
// hardware transform the Media Foundation probe fails and says so; and the
// recording falls to the software encoder after both probes, in order.
TEST(CreateVideoEncoderTest, MediaFoundationProbeRunsAndFallsBackToSoftware) {
  ASSERT_NE(avcodec_find_encoder_by_name("h264_qsv"), nullptr) << "FFmpeg built without libmfx";
  ASSERT_NE(avcodec_find_encoder_by_name("h264_mf"), nullptr) << "FFmpeg built without Media Foundation";
  if (QuickSyncOpens() || MediaFoundationHardwareOpens()) GTEST_SKIP() << "this machine has a hardware encoder";
  LogCapture log;
  std::unique_ptr<VideoEncoderInterface> encoder;
  {
    FfmpegErrorsToGlog ffmpegErrors;
    ForgetVideoEncoderProbe();  // an earlier test's answer would be taken
    encoder = CreateVideoEncoder();
  }
  ASSERT_NE(encoder, nullptr);
  EXPECT_NE(dynamic_cast<X264Encoder*>(encoder.get()), nullptr);
  const std::vector<LogCapture::Entry> entries = log.Entries();
  const auto mf = std::find_if(entries.begin(), entries.end(), [](const LogCapture::Entry& e) {
    return e.severity == google::GLOG_INFO &&
           e.message.rfind("no hardware H.264 encoder through Media Foundation,error is ", 0) == 0;
  });
  ASSERT_NE(mf, entries.end()) << "the Media Foundation probe did not run";
  const auto qsv = std::find_if(entries.begin(), entries.end(), [](const LogCapture::Entry& e) {
    return e.message.rfind("ffmpeg: [h264_qsv @ ", 0) == 0 &&
           e.message.find("Error initializing an internal MFX session") != std::string::npos;
  });
  ASSERT_NE(qsv, entries.end()) << "the Quick Sync probe did not reach MFXInit";
  EXPECT_LT(qsv - entries.begin(), mf - entries.begin()) << "Quick Sync is asked first";
  EXPECT_FALSE(log.Contains("can't find h264 qsv"));
  EXPECT_EQ(encoder->Init(320, 240, 25, 100, 2), 0);
  EXPECT_TRUE(log.Contains("video encoder: libopenh264"));
}

struct ProbeOutcome {
  bool opens = false;
  std::string log;
};

// The Media Foundation probe from a new thread in the given COM apartment.
ProbeOutcome ProbeMediaFoundationIn(DWORD apartment) {
  ProbeOutcome outcome;
  std::thread thread([&] {
    const HRESULT com = CoInitializeEx(nullptr, apartment);
    {
      LogCapture log;
      FinalEncoder<Mf264Encoder> probe;
      outcome.opens = probe.IsSupported();
      for (const LogCapture::Entry& entry : log.Entries()) outcome.log += entry.message + "\n";
    }
    if (SUCCEEDED(com)) CoUninitialize();
  });
  thread.join();
  return outcome;
}

// The GUI thread is in a single-threaded apartment (Qt initialises OLE
// there), where FFmpeg's Media Foundation encoder refuses to open: the
// probe must find what it finds from a multithreaded one.
TEST(CreateVideoEncoderTest, MediaFoundationProbeGivesTheSameAnswerInEitherApartment) {
  const ProbeOutcome mta = ProbeMediaFoundationIn(COINIT_MULTITHREADED);
  const ProbeOutcome sta = ProbeMediaFoundationIn(COINIT_APARTMENTTHREADED);
  EXPECT_EQ(sta.opens, mta.opens);
  EXPECT_EQ(sta.log, mta.log);
}

// What the encoder gives FFmpeg's Media Foundation encoder at open are
// options it has, with values it takes (under Wine the open itself stops
// at the missing hardware transform, after the options).
TEST(CreateVideoEncoderTest, MediaFoundationOptionsExistInThisFfmpeg) {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_mf");
  ASSERT_NE(codec, nullptr);
  AvCodecContextPtr context(avcodec_alloc_context3(codec));
  ASSERT_TRUE(context);
  const std::pair<const char*, const char*> options[] = {
      {"hw_encoding", "1"}, {"rate_control", "quality"}, {"scenario", "camera_record"}, {"quality", "61"}};
  for (const auto& [key, value] : options) {
    EXPECT_EQ(av_opt_set(context->priv_data, key, value, 0), 0) << key << "=" << value;
  }
}

TEST(CreateVideoEncoderTest, MediaFoundationEncoderWantsNv12AndFailsToInitWithoutHardware) {
  FinalEncoder<Mf264Encoder> encoder;
  EXPECT_EQ(encoder.PixelFormat(), 23);
  if (MediaFoundationHardwareOpens()) GTEST_SKIP() << "this machine has a hardware encoder";
  LogCapture log;
  EXPECT_EQ(encoder.Init(320, 240, 25, 100, 2), 4);
  EXPECT_TRUE(log.Contains("avcodec open failed"));
  EXPECT_EQ(encoder.Start(), -1);
}
#endif

TEST(CreateVideoEncoderTest, QuickSyncEncoderWantsNv12) {
  FinalEncoder<Qsv264Encoder> encoder;
  EXPECT_EQ(encoder.PixelFormat(), 23);
  if (QuickSyncOpens()) GTEST_SKIP() << "this machine has Quick Sync";
  LogCapture log;
  const int result = encoder.Init(320, 240, 25, 100, 2);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(log.Contains(result == 2 ? "x264 not found" : "avcodec open failed"));
  EXPECT_EQ(encoder.Start(), -1);
}

}  // namespace
