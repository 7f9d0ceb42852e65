// AacFramePacker: filtered audio of any length into whole AAC frames.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/avptr.h"
#include "engine/aacframepacker.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {

constexpr int kFrameSize = 1024;
constexpr int kRate = 44100;

// Sample g of channel c carries the value 2 g + c, so every sample says
// where it came from (exact in float up to 2^23).
float Value(int64_t g, int c) { return static_cast<float>(2 * g + c); }

AvFramePtr MakeFrame(AVSampleFormat format, int channels, int64_t firstSample, int samples, int64_t pts) {
  AvFramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->nb_samples = samples;
  frame->sample_rate = kRate;
  av_channel_layout_default(&frame->ch_layout, channels);
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  const bool planar = av_sample_fmt_is_planar(format);
  for (int n = 0; n < samples; ++n) {
    for (int c = 0; c < channels; ++c) {
      float* at = planar ? reinterpret_cast<float*>(frame->extended_data[c]) + n
                         : reinterpret_cast<float*>(frame->extended_data[0]) + n * channels + c;
      *at = Value(firstSample + n, c);
    }
  }
  frame->pts = pts;
  return frame;
}

// An emitted frame's samples as one AAC frame lays them out: planes one
// after the other (planar) or interleaved.
std::vector<uint8_t> FrameBytes(const AVFrame* frame) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format);
  const size_t planeBytes =
      size_t(frame->nb_samples) * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  std::vector<uint8_t> bytes;
  for (int p = 0; p < (planar ? channels : 1); ++p) {
    bytes.insert(bytes.end(), frame->extended_data[p], frame->extended_data[p] + planeBytes);
  }
  return bytes;
}

std::vector<float> FrameFloats(const AVFrame* frame) {
  const std::vector<uint8_t> bytes = FrameBytes(frame);
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

struct Emitted {
  int64_t pts;
  std::vector<float> samples;  // as laid out in the AAC frame
};

class Packer {
 public:
  Packer(AVSampleFormat format, int channels) : format_(format), channels_(channels) {
    EXPECT_TRUE(packer_.Init(channels, kFrameSize, format, kRate));
  }

  // Pushes `samples` more samples stamped `pts`, remembering each sample's
  // time.
  void Push(int samples, int64_t pts) {
    AvFramePtr frame = MakeFrame(format_, channels_, next_, samples, pts);
    for (int n = 0; n < samples; ++n) times_.push_back(pts + n);
    next_ += samples;
    packer_.Push(frame.get(), [&](AVFrame* aac) { Keep(aac); });
  }

  void Finish(int64_t endPts, int maxSilentFrames) {
    packer_.Finish(endPts, maxSilentFrames, [&](AVFrame* aac) { Keep(aac); });
  }

  void Keep(const AVFrame* aac) {
    EXPECT_EQ(aac->nb_samples, kFrameSize);
    EXPECT_EQ(aac->pkt_dts, aac->pts);
    EXPECT_NE(aac->buf[0], nullptr) << "reference-counted";
    emitted_.push_back({aac->pts, FrameFloats(aac)});
    EXPECT_EQ(emitted_.back().samples.size(), size_t(kFrameSize * channels_));
  }

  // The samples of emitted frame k are global samples k*1024 .. k*1024+1023,
  // planes one after the other (planar) or interleaved.
  void ExpectContentInOrder() const {
    const bool planar = av_sample_fmt_is_planar(format_);
    for (size_t k = 0; k < emitted_.size(); ++k) {
      for (int n = 0; n < kFrameSize; ++n) {
        for (int c = 0; c < channels_; ++c) {
          const size_t at = planar ? size_t(c) * kFrameSize + n : size_t(n) * channels_ + c;
          ASSERT_EQ(emitted_[k].samples[at], Value(int64_t(k) * kFrameSize + n, c))
              << "frame " << k << " sample " << n << " channel " << c;
        }
      }
    }
  }

  AacFramePacker& Get() { return packer_; }
  const std::vector<Emitted>& Frames() const { return emitted_; }
  // Time of global sample g as stamped by its input frame.
  int64_t TimeOf(int64_t g) const { return times_[g]; }

 private:
  AVSampleFormat format_;
  int channels_;
  AacFramePacker packer_;
  int64_t next_ = 0;
  std::vector<int64_t> times_;
  std::vector<Emitted> emitted_;
};

// 441-sample frames fill a 1024-sample AAC frame in three pushes: the third
// completes it and leaves 299 samples for the next.
TEST(AacFramePackerTest, FiltersFramesOf441FillAnAacFrameOnTheThirdPush) {
  Packer packer(AV_SAMPLE_FMT_FLTP, 2);
  EXPECT_EQ(packer.Get().CapacityBytes(), 8192);
  packer.Push(441, 0);
  packer.Push(441, 441);
  EXPECT_TRUE(packer.Frames().empty());
  EXPECT_EQ(packer.Get().FillSamples(), 882);
  packer.Push(441, 882);
  ASSERT_EQ(packer.Frames().size(), 1u);
  EXPECT_EQ(packer.Frames()[0].pts, 0);
  EXPECT_EQ(packer.Get().FillSamples(), 299);
  packer.ExpectContentInOrder();
}

// An input frame longer than an AAC frame gives several, each stamped with
// the time of its own first sample.
TEST(AacFramePackerTest, LongFrameGivesAacFramesWithTheirOwnTimes) {
  Packer packer(AV_SAMPLE_FMT_FLTP, 2);
  packer.Push(3000, 5000);
  ASSERT_EQ(packer.Frames().size(), 2u);
  EXPECT_EQ(packer.Frames()[0].pts, 5000);
  EXPECT_EQ(packer.Frames()[1].pts, 5000 + kFrameSize);
  EXPECT_EQ(packer.Get().FillSamples(), 3000 - 2 * kFrameSize);
  packer.ExpectContentInOrder();
}

struct StreamCase {
  const char* name;
  AVSampleFormat format;
  int channels;
  int frameSamples;
  int jitter;  // alternating +jitter / -jitter on the input pts
};

class AacFramePackerStreamTest : public testing::TestWithParam<StreamCase> {};

// Continuous input (or input with small jitter) gives AAC frames exactly
// one frame size apart, the samples all there and in order.
TEST_P(AacFramePackerStreamTest, ContinuousInputGivesPtsOneFrameApart) {
  const StreamCase& c = GetParam();
  Packer packer(c.format, c.channels);
  int64_t sample = 0;
  for (int i = 0; sample < 50000; ++i) {
    const int jitter = (i % 2 == 0 ? c.jitter : -c.jitter) * (i > 0);
    packer.Push(c.frameSamples, 100000 + sample + jitter);
    sample += c.frameSamples;
  }
  const auto& frames = packer.Frames();
  ASSERT_EQ(frames.size(), size_t(sample / kFrameSize));
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].pts, 100000 + int64_t(k) * kFrameSize) << k;
  packer.ExpectContentInOrder();
}

INSTANTIATE_TEST_SUITE_P(Streams, AacFramePackerStreamTest,
                         testing::Values(StreamCase{"Planar441", AV_SAMPLE_FMT_FLTP, 2, 441, 0},
                                         StreamCase{"Planar480", AV_SAMPLE_FMT_FLTP, 2, 480, 0},
                                         StreamCase{"PlanarWholeFrames", AV_SAMPLE_FMT_FLTP, 2, 1024, 0},
                                         StreamCase{"PlanarLongFrames", AV_SAMPLE_FMT_FLTP, 2, 3000, 0},
                                         StreamCase{"PlanarMono", AV_SAMPLE_FMT_FLTP, 1, 441, 0},
                                         StreamCase{"Interleaved441", AV_SAMPLE_FMT_FLT, 2, 441, 0},
                                         StreamCase{"Interleaved3000", AV_SAMPLE_FMT_FLT, 2, 3000, 0},
                                         StreamCase{"Jitter5ms", AV_SAMPLE_FMT_FLTP, 2, 441, 220},
                                         StreamCase{"Jitter15ms", AV_SAMPLE_FMT_FLTP, 2, 441, 660}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A real jump in the input (a source that stalled for half a second) is
// followed: every AAC frame carries the time of its first sample.
TEST(AacFramePackerTest, JumpInInputIsFollowed) {
  for (AVSampleFormat format : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT}) {
    Packer packer(format, 2);
    int64_t sample = 0;
    for (int i = 0; i < 100; ++i) {
      const int64_t shift = i >= 20 ? kRate / 2 : 0;
      packer.Push(441, sample + shift);
      sample += 441;
    }
    const auto& frames = packer.Frames();
    ASSERT_EQ(frames.size(), size_t(sample / kFrameSize));
    bool jumped = false;
    for (size_t k = 0; k < frames.size(); ++k) {
      EXPECT_EQ(frames[k].pts, packer.TimeOf(int64_t(k) * kFrameSize)) << "frame " << k;
      if (k > 0) {
        EXPECT_GE(frames[k].pts - frames[k - 1].pts, kFrameSize);
        jumped = jumped || frames[k].pts - frames[k - 1].pts > kRate / 4;
      }
    }
    EXPECT_TRUE(jumped);
    packer.ExpectContentInOrder();
  }
}

// Time never runs backwards: input stamped earlier than what was already
// packed continues the running count.
TEST(AacFramePackerTest, BackwardJumpKeepsPtsIncreasing) {
  Packer packer(AV_SAMPLE_FMT_FLTP, 2);
  int64_t sample = 0;
  for (int i = 0; i < 100; ++i) {
    packer.Push(441, sample - (i >= 20 ? kRate / 2 : 0));
    sample += 441;
  }
  const auto& frames = packer.Frames();
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].pts, int64_t(k) * kFrameSize) << k;
}

TEST(AacFramePackerTest, MissingTimestampsContinueTheRunningCount) {
  Packer packer(AV_SAMPLE_FMT_FLTP, 2);
  for (int i = 0; i < 10; ++i) packer.Push(441, AV_NOPTS_VALUE);
  const auto& frames = packer.Frames();
  ASSERT_EQ(frames.size(), 4u);
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k].pts, int64_t(k) * kFrameSize);
}

TEST(AacFramePackerTest, UnusableInputIsIgnored) {
  AacFramePacker packer;
  EXPECT_FALSE(packer.Init(0, kFrameSize, AV_SAMPLE_FMT_FLTP, kRate));
  EXPECT_FALSE(packer.Init(2, 0, AV_SAMPLE_FMT_FLTP, kRate));
  EXPECT_FALSE(packer.Init(2, kFrameSize, AV_SAMPLE_FMT_NONE, kRate));
  int emitted = 0;
  auto count = [&](AVFrame*) { ++emitted; };
  AvFramePtr stereo = MakeFrame(AV_SAMPLE_FMT_FLTP, 2, 0, 2048, 0);
  packer.Push(stereo.get(), count);  // never initialised
  ASSERT_TRUE(packer.Init(2, kFrameSize, AV_SAMPLE_FMT_FLTP, kRate));
  AvFramePtr mono = MakeFrame(AV_SAMPLE_FMT_FLTP, 1, 0, 2048, 0);
  packer.Push(mono.get(), count);  // channel count differs
  AvFramePtr packed = MakeFrame(AV_SAMPLE_FMT_FLT, 2, 0, 2048, 0);
  packer.Push(packed.get(), count);  // sample format differs
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(packer.FillSamples(), 0);
  packer.Push(stereo.get(), count);
  EXPECT_EQ(emitted, 2);
}

// A whole AAC frame that starts an AAC frame goes on as it is (its buffer,
// not a copy, stamped with the running count); input of other lengths is
// copied. An emitted frame a receiver keeps is never written again.
TEST(AacFramePackerTest, WholeFramesGoOnByReferenceAndKeptFramesStayIntact) {
  AacFramePacker packer;
  ASSERT_TRUE(packer.Init(2, kFrameSize, AV_SAMPLE_FMT_FLTP, kRate));
  struct Kept {
    AvFramePtr frame;
    bool sameBuffer;
  };
  std::vector<Kept> kept;
  const AVFrame* input = nullptr;
  auto keep = [&](AVFrame* aac) {
    Kept k{AvFramePtr(av_frame_alloc()), aac->data[0] == input->data[0]};
    ASSERT_EQ(av_frame_ref(k.frame.get(), aac), 0);
    kept.push_back(std::move(k));
  };
  // 1024 + 1024 (+3 of jitter, kept on the count) + 500 + 524 + 1024 + 1000
  // (left in the packer).
  const int lengths[] = {1024, 1024, 500, 524, 1024, 1000};
  const int64_t jitter[] = {0, 3, 0, 0, 0, 0};
  int64_t first = 0;
  for (int i = 0; i < 6; ++i) {
    AvFramePtr frame = MakeFrame(AV_SAMPLE_FMT_FLTP, 2, first, lengths[i], 1000 + first + jitter[i]);
    input = frame.get();
    packer.Push(frame.get(), keep);
    first += lengths[i];
  }
  ASSERT_EQ(kept.size(), 4u);
  const bool expectSame[] = {true, true, false, true};
  for (size_t k = 0; k < kept.size(); ++k) {
    EXPECT_EQ(kept[k].sameBuffer, expectSame[k]) << "frame " << k;
    EXPECT_EQ(kept[k].frame->pts, 1000 + int64_t(k) * kFrameSize) << "frame " << k;
    const std::vector<float> values = FrameFloats(kept[k].frame.get());
    for (int n = 0; n < kFrameSize; ++n) {
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(values[size_t(c) * kFrameSize + n], Value(int64_t(k) * kFrameSize + n, c))
            << "frame " << k << " sample " << n << " channel " << c;
      }
    }
  }
  EXPECT_EQ(packer.FillSamples(), 1000);
}

}  // namespace

namespace {

// At the end of a stream the buffered samples go out in a last frame
// padded with silence (unless they all lie after the given end), and
// silence carries on to that end (within half a frame), never more than the
// given number of frames.
TEST(AacFramePackerTest, FinishPadsTheLastFrameAndReachesTheEnd) {
  struct Case {
    const char* name;
    int buffered;    // samples pushed beyond whole frames
    int64_t end;     // AV_NOPTS_VALUE: none
    int maxSilent;
    size_t frames;   // emitted by Finish
  } cases[] = {
      {"partial frame, no end", 300, AV_NOPTS_VALUE, 50, 1},
      {"partial frame reaching the end", 300, 2048 + 1000, 50, 1},
      {"partial frame just before the end", 300, 2049, 50, 1},
      {"partial frame after the end is dropped", 300, 2048, 50, 0},
      {"end two frames and a bit further", 300, 2048 + 3 * 1024 + 100, 50, 3},
      {"end well past, capped", 300, 2048 + 100 * 1024, 5, 6},
      {"no partial frame, end within half a frame", 0, 2048 + 500, 50, 0},
      {"no partial frame, end more than one and a half frames later", 0, 2048 + 1024 + 600, 50, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packer packer(AV_SAMPLE_FMT_FLTP, 2);
    packer.Push(2048 + c.buffered, 0);
    ASSERT_EQ(packer.Frames().size(), 2u);
    packer.Finish(c.end, c.maxSilent);
    const auto& frames = packer.Frames();
    ASSERT_EQ(frames.size() - 2, c.frames);
    for (size_t k = 1; k < frames.size(); ++k) EXPECT_EQ(frames[k].pts, int64_t(k) * kFrameSize) << k;
    EXPECT_EQ(packer.Get().FillSamples(), 0);
    if (c.frames == 0) continue;
    // The buffered samples, then silence.
    const std::vector<float>& last = frames[2].samples;
    for (int ch = 0; ch < 2; ++ch) {
      for (int n = 0; n < kFrameSize; ++n) {
        const float expected = n < c.buffered ? Value(2048 + n, ch) : 0.0f;
        ASSERT_EQ(last[size_t(ch) * kFrameSize + n], expected) << "channel " << ch << " sample " << n;
      }
    }
    for (size_t k = 3; k < frames.size(); ++k) {
      for (float v : frames[k].samples) ASSERT_EQ(v, 0.0f) << "frame " << k;
    }
  }
}

TEST(AacFramePackerTest, FinishBeforeAnySampleEmitsNothing) {
  Packer packer(AV_SAMPLE_FMT_FLTP, 2);
  EXPECT_EQ(packer.Get().EndPts(), AV_NOPTS_VALUE);
  packer.Finish(100000, 50);
  EXPECT_TRUE(packer.Frames().empty());
}

// Silence is the format's own: 0x80 for unsigned 8-bit samples.
TEST(AacFramePackerTest, FinishPadsWithTheFormatsSilence) {
  AacFramePacker packer;
  ASSERT_TRUE(packer.Init(2, kFrameSize, AV_SAMPLE_FMT_U8, kRate));
  AvFramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_U8;
  frame->nb_samples = 10;
  frame->sample_rate = kRate;
  av_channel_layout_default(&frame->ch_layout, 2);
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  std::memset(frame->data[0], 7, 20);
  frame->pts = 0;
  packer.Push(frame.get(), [](AVFrame*) { FAIL() << "no whole frame yet"; });
  EXPECT_EQ(packer.EndPts(), 10);
  std::vector<uint8_t> last;
  packer.Finish(AV_NOPTS_VALUE, 0, [&](AVFrame* aac) { last = FrameBytes(aac); });
  ASSERT_EQ(last.size(), size_t(2 * kFrameSize));
  for (size_t i = 0; i < last.size(); ++i) ASSERT_EQ(last[i], i < 20 ? 7 : 0x80) << i;
}

}  // namespace
