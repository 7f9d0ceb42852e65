// libx264 driven directly: the same stream as through FFmpeg's wrapper, and
// the blocks said to be unchanged cost next to nothing while the changed
// ones come out right.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "engine/video/libx264encoder.h"
#include "engine/video/x264encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;
const AVRational kRate{30, 1};

struct Packet {
  std::vector<uint8_t> bytes;
  int64_t pts;
  bool key;
};

// A yuv420p picture: a gradient, and a 32x32 white square at `square`
// pixels along the top (none when negative).
std::vector<uint8_t> Picture(int square) {
  const int lumaSize = kWidth * kHeight;
  std::vector<uint8_t> bytes(lumaSize * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bytes[y * kWidth + x] = uint8_t((x + y) / 5);
  if (square >= 0) {
    for (int y = 40; y < 72; ++y) memset(&bytes[y * kWidth + square], 235, 32);
  }
  return bytes;
}

// Encodes `pictures` with the given changes (null: not known); collects the
// packets.
std::vector<Packet> Encode(VideoEncoderInterface& encoder, const std::vector<std::vector<uint8_t>>& pictures,
                           const std::vector<const FrameChange*>& changes) {
  std::vector<Packet> packets;
  std::mutex mutex;
  encoder.packetCallback = [&](AVPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts,
                       (packet->flags & AV_PKT_FLAG_KEY) != 0});
  };
  EXPECT_EQ(encoder.Start(), 0);
  AVFrame* timing = av_frame_alloc();
  for (size_t i = 0; i < pictures.size(); ++i) {
    uint8_t* place = nullptr;
    for (int tries = 0; place == nullptr && tries < 2000; ++tries) {
      place = encoder.ReserveFrame(static_cast<int>(pictures[i].size()));
      if (place == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (place == nullptr) {
      ADD_FAILURE() << "no room in the queue for picture " << i;
      break;
    }
    memcpy(place, pictures[i].data(), pictures[i].size());
    timing->pts = timing->pkt_dts = int64_t(i) * 33333;
    encoder.CommitFrame(timing, changes[i]);
  }
  av_frame_free(&timing);
  encoder.Stop();
  return packets;
}

// Decodes the packets (Annex B, parameter sets in `extradata`) into luma planes.
std::vector<std::vector<uint8_t>> Decode(const std::vector<uint8_t>& extradata, const std::vector<Packet>& packets) {
  std::vector<std::vector<uint8_t>> lumas;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(context->extradata, extradata.data(), extradata.size());
  context->extradata_size = static_cast<int>(extradata.size());
  if (avcodec_open2(context, codec, nullptr) != 0) return lumas;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      std::vector<uint8_t> luma(kWidth * kHeight);
      for (int y = 0; y < kHeight; ++y) memcpy(&luma[y * kWidth], frame->data[0] + y * frame->linesize[0], kWidth);
      lumas.push_back(std::move(luma));
    }
  };
  for (const Packet& p : packets) {
    av_new_packet(packet, static_cast<int>(p.bytes.size()));
    memcpy(packet->data, p.bytes.data(), p.bytes.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    receive();
  }
  avcodec_send_packet(context, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return lumas;
}

// x264's settings as it writes them into the stream.
std::string Options(const std::vector<Packet>& packets) {
  if (packets.empty()) return "";
  const std::string text(packets[0].bytes.begin(), packets[0].bytes.end());
  const size_t at = text.find("options: ");
  return at == std::string::npos ? "" : std::string(text.c_str() + at);
}

// The largest mean absolute luma difference of a 16x16 block: a block
// left stale (a square shown where it no longer is) differs by far more
// than the quantiser's loss.
double WorstBlock(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& picture) {
  double worst = 0;
  for (int by = 0; by < kHeight / 16; ++by) {
    for (int bx = 0; bx < kWidth / 16; ++bx) {
      int sum = 0;
      for (int y = by * 16; y < by * 16 + 16; ++y)
        for (int x = bx * 16; x < bx * 16 + 16; ++x) sum += std::abs(int(luma[y * kWidth + x]) - int(picture[y * kWidth + x]));
      worst = std::max(worst, sum / 256.0);
    }
  }
  return worst;
}

// Through FFmpeg's wrapper and directly, the same settings make the same
// parameter sets and the same x264 options, and both decode.
TEST(Libx264EncoderTest, SameStreamAsThroughFfmpeg) {
  FinalEncoder<X264Encoder> wrapped;
  if (X264Encoder::SoftwareCodecName() != "libx264") GTEST_SKIP() << "FFmpeg takes libopenh264 here";
  FinalEncoder<Libx264Encoder> direct;
  ASSERT_EQ(wrapped.Init(kWidth, kHeight, kRate, 100, 2), 0);
  ASSERT_EQ(direct.Init(kWidth, kHeight, kRate, 100, 2), 0);
  const std::vector<uint8_t> wrappedHeader(wrapped.Extradata(), wrapped.Extradata() + wrapped.ExtradataSize());
  const std::vector<uint8_t> directHeader(direct.Extradata(), direct.Extradata() + direct.ExtradataSize());
  EXPECT_EQ(directHeader, wrappedHeader) << "SPS and PPS";

  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kFrames; ++i) pictures.push_back(Picture(i * 8));
  const std::vector<const FrameChange*> unknown(kFrames, nullptr);
  const std::vector<Packet> a = Encode(wrapped, pictures, unknown);
  const std::vector<Packet> b = Encode(direct, pictures, unknown);
  ASSERT_EQ(a.size(), size_t(kFrames));
  ASSERT_EQ(b.size(), size_t(kFrames));
  EXPECT_NE(Options(b), "");
  EXPECT_EQ(Options(b), Options(a));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(b[i].pts, a[i].pts) << i;
    EXPECT_EQ(b[i].key, a[i].key) << i;
  }
  EXPECT_EQ(Decode(directHeader, b).size(), size_t(kFrames));
}

// A still picture said to be unchanged: its repeats are a few bytes each.
// A moving square with its old and new places given as changed: every
// decoded picture shows it where it is, the blocks around marked constant.
TEST(Libx264EncoderTest, UnchangedBlocksAreSkippedAndChangedOnesComeOutRight) {
  {
    FinalEncoder<Libx264Encoder> encoder;
    encoder.SetWriteSkips(false);  // x264 gets every picture
    ASSERT_EQ(encoder.Init(kWidth, kHeight, kRate, 100, 2), 0);
    const std::vector<std::vector<uint8_t>> pictures(kFrames, Picture(100));
    const FrameChange nothing{true, {}};
    std::vector<const FrameChange*> changes(kFrames, &nothing);
    changes[0] = nullptr;
    const std::vector<Packet> packets = Encode(encoder, pictures, changes);
    ASSERT_EQ(packets.size(), size_t(kFrames));
    size_t largest = 0;
    for (int i = 1; i < kFrames; ++i) {
      if (!packets[i].key) largest = std::max(largest, packets[i].bytes.size());
    }
    printf("still: first picture %zu bytes, repeats at most %zu bytes\n", packets[0].bytes.size(), largest);
    EXPECT_LT(largest, 300u);
    EXPECT_GE(encoder.ConstantBlocks(), uint64_t(kFrames - 1) * 40 * 30);
  }
  FinalEncoder<Libx264Encoder> encoder;
  ASSERT_EQ(encoder.Init(kWidth, kHeight, kRate, 100, 2), 0);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<FrameChange> owned(kFrames);
  std::vector<const FrameChange*> changes(kFrames, nullptr);
  for (int i = 0; i < kFrames; ++i) {
    pictures.push_back(Picture(i * 9));
    if (i > 0) {
      // The square's old and new places, as a capturer reports them.
      owned[i] = FrameChange{true, {ScreenRect{(i - 1) * 9, 40, (i - 1) * 9 + 32, 72}, ScreenRect{i * 9, 40, i * 9 + 32, 72}}};
      changes[i] = &owned[i];
    }
  }
  const std::vector<Packet> packets = Encode(encoder, pictures, changes);
  const std::vector<uint8_t> header(encoder.Extradata(), encoder.Extradata() + encoder.ExtradataSize());
  const auto lumas = Decode(header, packets);
  ASSERT_EQ(lumas.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_LE(WorstBlock(lumas[i], pictures[i]), 4.0) << "picture " << i;
  EXPECT_GT(encoder.ConstantBlocks(), uint64_t(kFrames - 1) * 40 * 30 * 9 / 10);
}

// Pictures in which nothing changed are not given to x264 but written as
// skipped pictures: they decode as the picture before, the moving ones as
// they are, and the key frames stay every two seconds of pictures (60
// here) however many of them were skipped.
TEST(Libx264EncoderTest, UnchangedPicturesAreWrittenAsSkippedPictures) {
  FinalEncoder<Libx264Encoder> encoder;
  ASSERT_EQ(encoder.Init(kWidth, kHeight, kRate, 100, 2), 0);
  const int frames = 200;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<FrameChange> owned(frames);
  std::vector<const FrameChange*> changes(frames, nullptr);
  int square = 0;
  for (int i = 0; i < frames; ++i) {
    const bool moves = (i >= 10 && i < 20) || (i >= 100 && i < 104);
    const int from = square;
    if (moves) square += 9;
    pictures.push_back(Picture(square));
    if (i == 0) continue;
    owned[i].known = true;
    if (moves) owned[i].rects = {ScreenRect{from, 40, from + 32, 72}, ScreenRect{square, 40, square + 32, 72}};
    changes[i] = &owned[i];
  }
  const std::vector<Packet> packets = Encode(encoder, pictures, changes);
  ASSERT_EQ(packets.size(), size_t(frames));
  EXPECT_EQ(encoder.SkippedPictures(), uint64_t(frames - 1 - 14 - 3)) << "all unchanged pictures but the key frames";
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(packets[i].pts, int64_t(i) * 33333);
    EXPECT_EQ(packets[i].key, i % 60 == 0) << "picture " << i;
  }
  const std::vector<uint8_t> header(encoder.Extradata(), encoder.Extradata() + encoder.ExtradataSize());
  const auto lumas = Decode(header, packets);
  ASSERT_EQ(lumas.size(), size_t(frames));
  for (int i = 0; i < frames; ++i) EXPECT_LE(WorstBlock(lumas[i], pictures[i]), 4.0) << "picture " << i;
}

}  // namespace

#ifdef __linux__
// The slice threads follow the cores the encoder may run on, as x264's
// automatic count does, up to four: the count x264 writes into the stream.
TEST(Libx264EncoderTest, ThreadsFollowTheCoresUpToFour) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) cores.push_back(cpu);
  struct Case {
    int cores;
    int threads;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{6, 4}}) {
    if (static_cast<int>(cores.size()) < c.cores) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int i = 0; i < c.cores; ++i) CPU_SET(cores[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    FinalEncoder<Libx264Encoder> encoder;
    const int opened = encoder.Init(kWidth, kHeight, kRate, 100, 2);
    std::vector<std::vector<uint8_t>> pictures(3, Picture(-1));
    const std::vector<Packet> packets =
        opened == 0 ? Encode(encoder, pictures, std::vector<const FrameChange*>(3, nullptr)) : std::vector<Packet>();
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    ASSERT_EQ(opened, 0);
    EXPECT_NE(Options(packets).find(" threads=" + std::to_string(c.threads) + " "), std::string::npos)
        << c.cores << " cores: " << Options(packets);
  }
}
#endif
