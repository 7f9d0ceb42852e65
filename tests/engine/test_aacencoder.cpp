// AacEncoder: set-up, failures, and what comes out (decoded back).

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/avchannels.h"
#include "engine/audio/aacencoder.h"
#include "support/logcapture.h"
#include "support/signal.h"

namespace {

constexpr int kRate = 44100;
constexpr double kLeftHz = 1000.0;
constexpr double kRightHz = 3000.0;

struct AacPacket {
  int64_t pts;
  std::vector<uint8_t> data;
};

class AacPacketSink {
 public:
  void Add(const AVPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back({packet->pts, std::vector<uint8_t>(packet->data, packet->data + packet->size)});
  }
  std::vector<AacPacket> Packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AacPacket> packets_;
};

// One AAC frame of planar float stereo stamped with its first sample: a
// 1 kHz tone on the left, 3 kHz on the right.
AvFramePtr StereoFrame(int frameSize, int64_t firstSample) {
  AvFramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = kRate;
  frame->nb_samples = frameSize;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  SetFrameChannelLayout(frame.get(), stereo);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  float* left = reinterpret_cast<float*>(frame->data[0]);
  float* right = reinterpret_cast<float*>(frame->data[1]);
  for (int n = 0; n < frameSize; ++n) {
    const double t = double(firstSample + n) / kRate;
    left[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * kLeftHz * t));
    right[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * kRightHz * t));
  }
  frame->pts = firstSample;
  return frame;
}

// Decodes with FFmpeg's AAC decoder (configured from the encoder's global
// header) into one vector of samples per channel.
std::vector<std::vector<float>> Decode(const std::vector<AacPacket>& packets, const AVCodecContext* encoder) {
  std::vector<std::vector<float>> channels(2);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AvCodecContextPtr context(avcodec_alloc_context3(codec));
  context->sample_rate = encoder->sample_rate;
  av_channel_layout_copy(&context->ch_layout, &encoder->ch_layout);
  context->extradata =
      static_cast<uint8_t*>(av_mallocz(encoder->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(encoder->extradata, encoder->extradata + encoder->extradata_size, context->extradata);
  context->extradata_size = encoder->extradata_size;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return channels;
  AvPacketPtr packet(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  for (const AacPacket& p : packets) {
    av_new_packet(packet.get(), static_cast<int>(p.data.size()));
    std::copy(p.data.begin(), p.data.end(), packet->data);
    avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      for (int c = 0; c < 2; ++c) {
        const std::vector<float> samples = ChannelSamples(frame.get(), c);
        channels[c].insert(channels[c].end(), samples.begin(), samples.end());
      }
      av_frame_unref(frame.get());
    }
  }
  return channels;
}

TEST(AacEncoderTest, StereoPlanarFloatAt44100HasFramesOf1024Samples) {
  LogCapture log;
  AacEncoder encoder;
  ASSERT_EQ(encoder.Init(2, kRate, AV_SAMPLE_FMT_FLTP, 128000), 0);
  EXPECT_EQ(encoder.FrameSize(), 1024);
  EXPECT_TRUE(log.Entries().empty()) << "Init logs nothing on success";
  const AVCodecContext* c = encoder.Context();
  EXPECT_EQ(c->sample_rate, kRate);
  EXPECT_EQ(c->ch_layout.nb_channels, 2);
  EXPECT_EQ(c->bit_rate, 128000);
  EXPECT_EQ(c->time_base.den, kRate);
  EXPECT_TRUE(c->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  // AudioSpecificConfig: AAC LC (2), 44100 Hz (index 4), 2 channels.
  ASSERT_GE(c->extradata_size, 2);
  EXPECT_EQ(c->extradata[0], 0x12);
  EXPECT_EQ(c->extradata[1], 0x10);

  EXPECT_EQ(encoder.Init(1, 48000, AV_SAMPLE_FMT_FLTP, 64000), 0) << "a second Init succeeds";
  EXPECT_EQ(encoder.Context()->sample_rate, kRate) << "and changes nothing";
}

TEST(AacEncoderTest, FormatsTheEncoderRejectsFailInit) {
  struct Case {
    int channels, rate, format;
  } cases[] = {{2, 12345, AV_SAMPLE_FMT_FLTP}, {2, kRate, AV_SAMPLE_FMT_S16}, {0, kRate, AV_SAMPLE_FMT_FLTP}};
  for (const Case& c : cases) {
    LogCapture log;
    AacEncoder encoder;
    EXPECT_EQ(encoder.Init(c.channels, c.rate, c.format, 128000), -1)
        << c.channels << " ch " << c.rate << " Hz";
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "open encoder failed"));
    EXPECT_EQ(encoder.FrameSize(), 0);
    EXPECT_EQ(encoder.Start(), -1);
  }
}

// Frames still queued when Stop begins are encoded and the encoder flushed:
// every frame's sound comes out, each channel from its own plane.
TEST(AacEncoderTest, StopEncodesQueuedFramesAndFlushes) {
  constexpr int kFrames = 20;
  AacEncoder encoder;
  AacPacketSink sink;
  int errors = 0;
  encoder.packetCallback = [&](AVPacket* packet) { sink.Add(packet); };
  encoder.errorCallback = [&](int) { ++errors; };
  ASSERT_EQ(encoder.Init(2, kRate, AV_SAMPLE_FMT_FLTP, 128000), 0);
  const int frameSize = encoder.FrameSize();
  for (int i = 0; i < kFrames; ++i) {
    const AvFramePtr frame = StereoFrame(frameSize, int64_t(i) * frameSize);
    ASSERT_TRUE(frame);
    ASSERT_EQ(encoder.PushFrame(frame.get()), 0);
  }
  ASSERT_EQ(encoder.Start(), 0);
  encoder.Stop();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(encoder.EncodedFrames(), uint64_t(kFrames));

  const std::vector<AacPacket> packets = sink.Packets();
  // One packet per frame plus the one the encoder's delay leaves for the flush.
  ASSERT_EQ(packets.size(), size_t(kFrames + 1));
  for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].pts - packets[i - 1].pts, frameSize);
  EXPECT_GE(packets.back().pts, int64_t(kFrames - 1) * frameSize) << "the last frame came out";

  const std::vector<std::vector<float>> decoded = Decode(packets, encoder.Context());
  ASSERT_GE(decoded[0].size(), size_t(kFrames * frameSize));
  // Skip the encoder's priming samples and the end, measure the middle.
  const size_t from = 2 * frameSize;
  const size_t n = (kFrames - 4) * frameSize;
  EXPECT_NEAR(ToneLevel(decoded[0].data() + from, n, kRate, kLeftHz), 0.5, 0.05);
  EXPECT_LT(ToneLevel(decoded[0].data() + from, n, kRate, kRightHz), 0.02);
  EXPECT_NEAR(ToneLevel(decoded[1].data() + from, n, kRate, kRightHz), 0.5, 0.05);
  EXPECT_LT(ToneLevel(decoded[1].data() + from, n, kRate, kLeftHz), 0.02);
}

// The queue holds references up to its bound; what does not fit is dropped
// and counted, a frame unlike the encoder's format is refused and not
// counted; what was queued is all encoded.
TEST(AacEncoderTest, FullQueueDropsAndCountsAndWrongFramesAreRefused) {
  AacEncoder encoder;
  int packets = 0;
  encoder.packetCallback = [&](AVPacket*) { ++packets; };
  ASSERT_EQ(encoder.Init(2, kRate, AV_SAMPLE_FMT_FLTP, 128000), 0);
  const int frameSize = encoder.FrameSize();
  const AvFramePtr frame = StereoFrame(frameSize, 0);
  ASSERT_TRUE(frame);
  for (size_t i = 0; i < AacEncoder::kMaxQueuedFrames; ++i) {
    frame->pts = int64_t(i) * frameSize;
    ASSERT_EQ(encoder.PushFrame(frame.get()), 0) << i;
  }
  EXPECT_EQ(encoder.PushFrame(frame.get()), -1) << "the queue is full";
  EXPECT_EQ(encoder.DroppedFrames(), 1u);
  const AvFramePtr tooLong = StereoFrame(frameSize + 1, 0);
  EXPECT_EQ(encoder.PushFrame(tooLong.get()), -1);
  AvFramePtr mono(av_frame_alloc());
  mono->format = AV_SAMPLE_FMT_FLTP;
  mono->nb_samples = frameSize;
  av_channel_layout_default(&mono->ch_layout, 1);
  EXPECT_EQ(encoder.PushFrame(mono.get()), -1);
  EXPECT_EQ(encoder.DroppedFrames(), 1u) << "refused frames are not drops";
  ASSERT_EQ(encoder.Start(), 0);
  encoder.Stop();
  EXPECT_EQ(encoder.EncodedFrames(), uint64_t(AacEncoder::kMaxQueuedFrames));
  EXPECT_EQ(packets, int(AacEncoder::kMaxQueuedFrames) + 1);
}

TEST(AacEncoderTest, StartTwiceAndStopTwiceAreHarmless) {
  AacEncoder encoder;
  EXPECT_EQ(encoder.Start(), -1);
  ASSERT_EQ(encoder.Init(2, kRate, AV_SAMPLE_FMT_FLTP, 128000), 0);
  EXPECT_EQ(encoder.Start(), 0);
  EXPECT_EQ(encoder.Start(), 0);
  encoder.Stop();
  encoder.Stop();
}

}  // namespace
