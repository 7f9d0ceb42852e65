// H264Encoder through the software encoder: configuration, the worker,
// and what comes out (decoded back and compared with what went in).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/video/x264encoder.h"
#include "support/event.h"
#include "support/logcapture.h"
#include "support/threadcount.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

using namespace std::chrono_literals;

struct EncodedPacket {
  int64_t pts;
  bool key;
  std::vector<uint8_t> data;
};

// Collects packets from the encoder's worker.
class PacketSink {
 public:
  void Add(const AVPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back({packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                        std::vector<uint8_t>(packet->data, packet->data + packet->size)});
  }
  std::vector<EncodedPacket> Packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<EncodedPacket> packets_;
};

// A packed planar YUV 4:2:0 picture that changes from frame to frame.
std::vector<uint8_t> Picture(int width, int height, int n) {
  std::vector<uint8_t> bytes(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1));
  uint8_t* y = bytes.data();
  uint8_t* u = y + width * height;
  uint8_t* v = u + (width / 2) * (height / 2);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) y[row * width + col] = uint8_t(16 + (col * 2 + row + 3 * n) % 200);
  }
  for (int row = 0; row < height / 2; ++row) {
    for (int col = 0; col < width / 2; ++col) {
      u[row * (width / 2) + col] = uint8_t(128 + (col / 4) % 20);
      v[row * (width / 2) + col] = uint8_t(128 - (row / 4) % 20);
    }
  }
  return bytes;
}

int PushPicture(VideoEncoderInterface& encoder, const std::vector<uint8_t>& bytes, int64_t pts) {
  AvFramePtr frame(av_frame_alloc());
  frame->pts = pts;
  frame->pkt_dts = pts;
  return encoder.PushFrame(bytes.data(), static_cast<int>(bytes.size()), frame.get());
}

// Waits (at most 20 s) until the queue has room for one more picture beside
// the one being encoded, as a producer at the frame rate finds it; false
// when it never came.
bool WaitForRoom(const VideoEncoderInterface& encoder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (encoder.QueuedFrames() + 1 >= size_t(encoder.QueueCapacity())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Decodes packets with FFmpeg's H.264 decoder, the parameter sets taken from
// the encoder's global header only.
std::vector<AvFramePtr> Decode(const std::vector<EncodedPacket>& packets, const uint8_t* extradata,
                               int extradataSize) {
  std::vector<AvFramePtr> pictures;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AvCodecContextPtr context(avcodec_alloc_context3(codec));
  context->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(extradata, extradata + extradataSize, context->extradata);
  context->extradata_size = extradataSize;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return pictures;
  AvPacketPtr packet(av_packet_alloc());
  auto receive = [&] {
    for (;;) {
      AvFramePtr picture(av_frame_alloc());
      if (avcodec_receive_frame(context.get(), picture.get()) < 0) return;
      pictures.push_back(std::move(picture));
    }
  };
  for (const EncodedPacket& p : packets) {
    av_new_packet(packet.get(), static_cast<int>(p.data.size()));
    std::copy(p.data.begin(), p.data.end(), packet->data);
    packet->pts = p.pts;
    avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    receive();
  }
  avcodec_send_packet(context.get(), nullptr);
  receive();
  return pictures;
}

// Mean absolute difference of the luma plane of a decoded picture from the
// packed picture that was encoded.
double LumaDifference(const AVFrame* decoded, const std::vector<uint8_t>& original, int width, int height) {
  double sum = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      sum += std::abs(int(decoded->data[0][row * decoded->linesize[0] + col]) -
                      int(original[row * width + col]));
    }
  }
  return sum / (width * height);
}

// An encoder whose FFmpeg codec does not exist.
class MissingCodecEncoder : public H264Encoder {
 public:
  MissingCodecEncoder()
      : H264Encoder(
            H264EncoderTraits{"no_such_h264_encoder", AV_PIX_FMT_YUV420P, {}, {}, false, false, "unused"}) {}
  bool IsSupported() override { return false; }
};

TEST(H264EncoderTest, GroupOfPicturesIsIntervalTimesFrameRate) {
  struct Case {
    int seconds, fps, gop;
  } cases[] = {{2, 25, 50}, {2, 30, 60}, {1, 60, 60}, {0, 25, 250}, {0, 30, 250}};
  for (const Case& c : cases) {
    EXPECT_EQ(H264Encoder::GopSize(c.seconds, c.fps), c.gop) << c.seconds << " s at " << c.fps << " fps";
  }
}

TEST(H264EncoderTest, QuantiserCeilingFollowsClampedQuality) {
  struct Case {
    int quality, qmax;
  } cases[] = {{100, 20}, {50, 27}, {0, 35}, {-5, 35}, {150, 20}, {99, 20}, {1, 34}};
  for (const Case& c : cases) EXPECT_EQ(H264Encoder::QMax(c.quality), c.qmax) << "quality " << c.quality;
  EXPECT_EQ(H264Encoder::kQMin, 20);
}

// Encoders with a 0..100 quality (Media Foundation) get the level of the
// quantiser limit: 100 for a lossless-like 0, 0 for the coarsest 51.
TEST(H264EncoderTest, QualityOfQuantiserFollowsTheQuantiserScale) {
  struct Case {
    int quantiser, quality;
  } cases[] = {{0, 100}, {20, 61}, {27, 48}, {35, 32}, {51, 0}, {-3, 100}, {60, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(H264Encoder::QualityOfQuantiser(c.quantiser), c.quality) << "quantiser " << c.quantiser;
  }
}

TEST(H264EncoderTest, InitConfiguresTheCodecForScreenContent) {
  LogCapture log;
  FinalEncoder<X264Encoder> encoder;
  ASSERT_EQ(encoder.Init(320, 240, 30, 50, 2), 0);
  const AVCodecContext* c = encoder.Context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(encoder.PixelFormat(), 0);
  EXPECT_EQ(c->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(c->width, 320);
  EXPECT_EQ(c->height, 240);
  EXPECT_EQ(c->time_base.num, 1);
  EXPECT_EQ(c->time_base.den, 30);
  EXPECT_EQ(c->gop_size, 60);
  EXPECT_EQ(c->qmin, 20);
  EXPECT_EQ(c->qmax, 27);
  EXPECT_EQ(c->max_b_frames, 0);
  EXPECT_TRUE(c->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "The framerate is 30"));
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "x264 inits successfully"));
  EXPECT_TRUE(log.Messages(google::GLOG_ERROR).empty());

  // The global header holds the parameter sets: an SPS and a PPS.
  ASSERT_GT(encoder.ExtradataSize(), 8);
  const std::vector<uint8_t> header(encoder.Extradata(), encoder.Extradata() + encoder.ExtradataSize());
  bool sps = false;
  bool pps = false;
  for (size_t i = 0; i + 3 < header.size(); ++i) {
    if (header[i] == 0 && header[i + 1] == 0 && header[i + 2] == 1) {
      sps = sps || (header[i + 3] & 0x1F) == 7;
      pps = pps || (header[i + 3] & 0x1F) == 8;
    }
  }
  EXPECT_TRUE(sps && pps);

  EXPECT_EQ(encoder.Init(640, 480, 25, 100, 2), 0) << "a second Init succeeds";
  EXPECT_EQ(encoder.Context()->width, 320) << "and changes nothing";
}

// libx264 writes the settings it runs with into its first packet; at
// quality 100 it runs at the fixed quantiser without rate control, below
// that under its rate control within the quantiser range.
TEST(H264EncoderTest, FixedQuantiserRunsWithoutRateControl) {
  if (X264Encoder::SoftwareCodecName() != "libx264") {
    GTEST_SKIP() << "the software encoder here is " << X264Encoder::SoftwareCodecName()
                 << ", which takes no x264 settings";
  }
  struct Case {
    int quality;
    std::vector<std::string> settings;
  } cases[] = {
      {100, {"rc=cqp", "qp=20", "ip_ratio=1.00", "scenecut=0", "me=umh", "bframes=0", "keyint=50"}},
      {50, {"rc=crf", "qpmin=20", "qpmax=27", "scenecut=40", "me=hex", "bframes=0", "keyint=50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    FinalEncoder<X264Encoder> encoder;
    PacketSink sink;
    encoder.packetCallback = [&](AVPacket* packet) { sink.Add(packet); };
    ASSERT_EQ(encoder.Init(160, 120, 25, c.quality, 2), 0);
    ASSERT_EQ(PushPicture(encoder, Picture(160, 120, 0), 0), 0);
    ASSERT_EQ(encoder.Start(), 0);
    encoder.Stop();
    const std::vector<EncodedPacket> packets = sink.Packets();
    ASSERT_EQ(packets.size(), 1u);
    const std::string data(packets[0].data.begin(), packets[0].data.end());
    const size_t at = data.find("options: ");
    ASSERT_NE(at, std::string::npos) << "no x264 settings in the first packet";
    const std::string options = " " + data.substr(at + 9, data.find('\0', at) - at - 9) + " ";
    for (const std::string& setting : c.settings) {
      EXPECT_NE(options.find(" " + setting + " "), std::string::npos) << setting << " not in" << options;
    }
  }
}

TEST(H264EncoderTest, InitFailuresReturnTheirCodeAndLeaveTheEncoderUnstartable) {
  {
    LogCapture log;
    FinalEncoder<MissingCodecEncoder> encoder;
    EXPECT_EQ(encoder.Init(320, 240, 25, 100, 2), 2);
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "x264 not found"));
    EXPECT_EQ(encoder.Start(), -1);
  }
  {
    LogCapture log;
    FinalEncoder<X264Encoder> encoder;
    EXPECT_EQ(encoder.Init(0, 0, 25, 100, 2), 4);
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "avcodec open failed"));
    EXPECT_EQ(encoder.Start(), -1);
    EXPECT_EQ(encoder.Context(), nullptr) << "released";
  }
}

TEST(H264EncoderTest, StartBeforeInitFailsAndStartTwiceKeepsOneWorker) {
  FinalEncoder<X264Encoder> encoder;
  EXPECT_EQ(encoder.Start(), -1);
  ASSERT_EQ(encoder.Init(160, 120, 25, 100, 2), 0);
  const int before = ThreadCount();
  EXPECT_EQ(encoder.Start(), 0);
  EXPECT_EQ(encoder.Start(), 0);
  EXPECT_EQ(ThreadCount(), before + 1);
  encoder.Stop();
  EXPECT_EQ(ThreadCount(), before);
}

// Pictures pushed while running come back as packets with their pts, in
// order, starting with a key frame, at most one GOP apart, and they decode
// (with the global header alone) to what was pushed.
TEST(H264EncoderTest, EncodesEveryPushedPictureInOrder) {
  constexpr int kWidth = 320, kHeight = 240, kFrames = 30;
  FinalEncoder<X264Encoder> encoder;
  PacketSink sink;
  encoder.packetCallback = [&](AVPacket* packet) { sink.Add(packet); };
  ASSERT_EQ(encoder.Init(kWidth, kHeight, 5, 100, 2), 0);  // GOP 10
  ASSERT_EQ(encoder.Start(), 0);
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kFrames; ++i) {
    pictures.push_back(Picture(kWidth, kHeight, i));
    // More pictures than the queue holds, faster than real time.
    ASSERT_TRUE(WaitForRoom(encoder)) << "the encoder took no picture for 20 s";
    ASSERT_EQ(PushPicture(encoder, pictures.back(), 1000000 + i * 200000), 0);
  }
  encoder.Stop();

  const std::vector<EncodedPacket> packets = sink.Packets();
  ASSERT_EQ(packets.size(), size_t(kFrames));
  EXPECT_EQ(encoder.EncodedFrames(), uint64_t(kFrames));
  EXPECT_EQ(encoder.DroppedFrames(), 0u);
  int sinceKey = 0;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(packets[i].pts, 1000000 + i * 200000) << "packet " << i;
    EXPECT_FALSE(packets[i].data.empty());
    sinceKey = packets[i].key ? 0 : sinceKey + 1;
    EXPECT_LT(sinceKey, 10) << "a key frame at least every GOP";
  }
  EXPECT_TRUE(packets[0].key);

  const std::vector<AvFramePtr> decoded = Decode(packets, encoder.Extradata(), encoder.ExtradataSize());
  ASSERT_EQ(decoded.size(), size_t(kFrames));
  for (int i : {0, kFrames / 2, kFrames - 1}) {
    EXPECT_LT(LumaDifference(decoded[i].get(), pictures[i], kWidth, kHeight), 3.0) << "picture " << i;
  }
}

// An encoder with the capture clock as its time base (as the Media
// Foundation one) and a 0..100 quality option: the codec gets microseconds,
// GOP and quantisers still follow the frame rate and the quality, and the
// packets carry the pushed timestamps as with a time base of one frame.
class CaptureTimeBaseEncoder : public H264Encoder {
 public:
  CaptureTimeBaseEncoder() : H264Encoder(Traits()) {}
  bool IsSupported() override { return true; }
  static H264EncoderTraits Traits() {
    H264EncoderTraits traits = X264Encoder::Traits(X264Encoder::SoftwareCodecName(), X264Encoder::kX264Preset);
    traits.captureTimeBase = true;
    return traits;
  }
};

TEST(H264EncoderTest, CaptureTimeBaseHandsOnMicroseconds) {
  constexpr int kWidth = 160, kHeight = 128, kFrames = 12;
  FinalEncoder<CaptureTimeBaseEncoder> encoder;
  PacketSink sink;
  encoder.packetCallback = [&](AVPacket* packet) { sink.Add(packet); };
  ASSERT_EQ(encoder.Init(kWidth, kHeight, 5, 100, 2), 0);
  const AVCodecContext* c = encoder.Context();
  EXPECT_EQ(c->time_base.num, 1);
  EXPECT_EQ(c->time_base.den, 1000000);
  EXPECT_EQ(c->framerate.num, 5);
  EXPECT_EQ(c->gop_size, 10);
  EXPECT_EQ(c->qmax, 20);
  ASSERT_EQ(encoder.Start(), 0);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(PushPicture(encoder, Picture(kWidth, kHeight, i), 700000 + i * 200000), 0);
  encoder.Stop();
  const std::vector<EncodedPacket> packets = sink.Packets();
  ASSERT_EQ(packets.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(packets[i].pts, 700000 + i * 200000) << "packet " << i;
}

// Pictures still queued when Stop begins are encoded, the codec is flushed,
// and their packets still reach the callback.
TEST(H264EncoderTest, StopEncodesWhatIsQueuedAndFlushes) {
  constexpr int kFrames = 12;
  FinalEncoder<X264Encoder> encoder;
  PacketSink sink;
  encoder.packetCallback = [&](AVPacket* packet) { sink.Add(packet); };
  ASSERT_EQ(encoder.Init(160, 120, 25, 100, 2), 0);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(PushPicture(encoder, Picture(160, 120, i), i * 40000), 0);
  ASSERT_EQ(encoder.Start(), 0);
  encoder.Stop();
  const std::vector<EncodedPacket> packets = sink.Packets();
  ASSERT_EQ(packets.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(packets[i].pts, i * 40000);
}

// An encoder whose own finish step uses its own members: it reports the
// packets it saw at the end, after the codec's flush.
class CountingEncoder : public X264Encoder {
 public:
  explicit CountingEncoder(std::vector<int64_t>* report) : report_(report) {
    packetCallback = [this](AVPacket* packet) { seen_.push_back(packet->pts); };
  }

 protected:
  void Finish() override {
    X264Encoder::Finish();
    *report_ = seen_;
  }

 private:
  std::vector<int64_t> seen_;
  std::vector<int64_t>* report_;
};

static_assert(std::is_abstract_v<X264Encoder> && std::is_abstract_v<CountingEncoder>,
              "an encoder is only made as FinalEncoder<...>");

// An encoder destroyed while its worker runs (no Stop) still encodes what
// is queued, through its own finish step, while all of it is there: the
// worker stops before the derived encoder's members go. Without that the
// base's finish ran with the derived part gone (a pure virtual call, or the
// base's Finish in place of the derived one; ASan: a use after destruction).
TEST(H264EncoderTest, DestroyedWhileRunningFinishesThroughTheWholeEncoder) {
  constexpr int kFrames = 8;
  std::vector<int64_t> reported;
  {
    FinalEncoder<CountingEncoder> encoder(&reported);
    ASSERT_EQ(encoder.Init(160, 120, 25, 100, 2), 0);
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(PushPicture(encoder, Picture(160, 120, i), i * 40000), 0);
    ASSERT_EQ(encoder.Start(), 0);
  }
  ASSERT_EQ(reported.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(reported[i], i * 40000);
}

// The queue is sized from the pictures the encoder is given, not from the
// display: 16 of them, fewer when they are large, never fewer than 4.
TEST(H264EncoderTest, QueueHoldsPicturesOfTheOutputSize) {
  struct Case {
    int width;
    int height;
    int pictures;
  };
  for (const Case c : {Case{640, 360, 16}, Case{1280, 720, 16}, Case{1920, 1080, 16}, Case{2560, 1440, 16},
                       Case{3840, 2160, 8}, Case{7680, 4320, 4}}) {
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, c.width, c.height, 1);
    EXPECT_EQ(VideoEncoderInterface::QueuedPictures(size), c.pictures) << c.width << "x" << c.height;
  }
  for (const Case c : {Case{320, 240, 16}, Case{1920, 1080, 16}}) {
    FinalEncoder<X264Encoder> encoder;
    EXPECT_EQ(encoder.QueueCapacity(), 0) << "no queue before Init";
    ASSERT_EQ(encoder.Init(c.width, c.height, 25, 100, 2), 0);
    EXPECT_EQ(encoder.QueueCapacity(), c.pictures) << c.width << "x" << c.height;
  }
}

// The producer never waits for the encoder: while the worker is stuck in a
// packet callback, pushes return at once, and a full queue drops (and
// counts) instead of blocking. Everything queued is still encoded.
TEST(H264EncoderTest, ProducerNeverWaitsAndAFullQueueDrops) {
  constexpr int kWidth = 1920, kHeight = 1080;
  FinalEncoder<X264Encoder> encoder;
  PacketSink sink;
  Event entered;
  Event release;
  bool first = true;
  encoder.packetCallback = [&](AVPacket* packet) {
    if (first) {
      first = false;
      entered.Set();
      release.Wait();
    }
    sink.Add(packet);
  };
  ASSERT_EQ(encoder.Init(kWidth, kHeight, 25, 100, 2), 0);
  ASSERT_EQ(encoder.Start(), 0);
  const std::vector<uint8_t> picture(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1), 128);
  ASSERT_EQ(PushPicture(encoder, picture, 0), 0);
  if (!entered.WaitFor(20s)) {
    release.Set();
    encoder.Stop();
    FAIL() << "the first packet never reached the callback";
  }

  // The picture being encoded keeps its place in the queue (it is encoded
  // where it lies), so one fewer fits beside it.
  const int fit = encoder.QueueCapacity() - 1;
  int accepted = 0;
  Event producerDone;
  std::thread producer([&] {
    for (int i = 1; i <= fit + 3; ++i) accepted += PushPicture(encoder, picture, i * 40000) == 0 ? 1 : 0;
    producerDone.Set();
  });
  const bool producerFinished = producerDone.WaitFor(20s);
  release.Set();
  producer.join();
  encoder.Stop();
  ASSERT_TRUE(producerFinished) << "PushFrame waited for the encoder";
  EXPECT_EQ(accepted, fit);
  EXPECT_EQ(encoder.DroppedFrames(), 3u);
  const std::vector<EncodedPacket> packets = sink.Packets();
  EXPECT_EQ(packets.size(), size_t(1 + accepted));
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_GT(packets[i].pts, packets[i - 1].pts);
}

}  // namespace
