// Mix formats read into FFmpeg's terms (the speaker-mask table included),
// and device packets converted to a capture's format.

#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiformat.h"

#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "capture/audiotestsupport.h"
#include "capture/win/sampleconverter.h"

namespace {

struct FormatCase {
  const char* name;
  WORD tag;       // WAVE_FORMAT_EXTENSIBLE uses subFormat and mask
  bool isFloat;   // subformat of an extensible format
  WORD bits;
  WORD channels;
  DWORD rate;
  DWORD mask;
  bool ok;
  uint64_t layout;
  AVSampleFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

WAVEFORMATEXTENSIBLE MakeFormat(const FormatCase& c) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = c.tag;
  wave.Format.nChannels = c.channels;
  wave.Format.nSamplesPerSec = c.rate;
  wave.Format.wBitsPerSample = c.bits;
  wave.Format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
  wave.Format.nAvgBytesPerSec = c.rate * wave.Format.nBlockAlign;
  if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
    wave.Format.cbSize = 22;
    wave.Samples.wValidBitsPerSample = c.bits;
    wave.dwChannelMask = c.mask;
    wave.SubFormat = c.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  }
  return wave;
}

class WasapiFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(WasapiFormatTest, ReadsRateChannelsLayoutAndSampleType) {
  const FormatCase& c = GetParam();
  const WAVEFORMATEXTENSIBLE wave = MakeFormat(c);
  WasapiSampleFormat format;
  ASSERT_EQ(ReadWasapiFormat(&wave.Format, &format), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(format.rate, static_cast<int>(c.rate));
  EXPECT_EQ(format.channels, c.channels);
  EXPECT_EQ(format.layout, c.layout);
  EXPECT_EQ(format.format, c.format);
  EXPECT_EQ(format.bitsPerSample, c.bits);
  EXPECT_EQ(format.byteRate, static_cast<int>(wave.Format.nAvgBytesPerSec));
}

const WORD kExt = WAVE_FORMAT_EXTENSIBLE;

INSTANTIATE_TEST_SUITE_P(
    MixFormats, WasapiFormatTest,
    testing::Values(
        FormatCase{"StereoFloat48k", kExt, true, 32, 2, 48000, 0x3, true, 0x3, AV_SAMPLE_FMT_FLT},
        // Each mask is FFmpeg's layout of the same speakers.
        FormatCase{"Mask0BIsTwoPointOne", kExt, true, 32, 3, 48000, 0x0B, true, AV_CH_LAYOUT_2POINT1,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask07IsSurround", kExt, true, 32, 3, 48000, 0x07, true, AV_CH_LAYOUT_SURROUND,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask107", kExt, true, 32, 4, 48000, 0x107, true, 0x107, AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask10F", kExt, true, 32, 5, 48000, 0x10F, true, 0x10F, AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask60FIsFivePointOneSide", kExt, true, 32, 6, 48000, 0x60F, true, AV_CH_LAYOUT_5POINT1,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask3FIsFivePointOneBack", kExt, true, 32, 6, 48000, 0x3F, true, AV_CH_LAYOUT_5POINT1_BACK,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask33IsQuad", kExt, true, 32, 4, 48000, 0x33, true, AV_CH_LAYOUT_QUAD, AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask607IsFivePointZeroSide", kExt, true, 32, 5, 48000, 0x607, true, AV_CH_LAYOUT_5POINT0,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"MaskFFIsSevenPointOneWide", kExt, true, 32, 8, 48000, 0xFF, true, AV_CH_LAYOUT_7POINT1_WIDE_BACK,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"MaskOfFewerSpeakersTakesTheDefault", kExt, true, 32, 6, 48000, 0x3, true, 0x3F,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"MaskOfReservedBitsTakesTheDefault", kExt, true, 32, 2, 48000, 0x80000003, true, 0x3,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"Mask63FIsSevenPointOne", kExt, true, 32, 8, 44100, 0x63F, true, 0x63F, AV_SAMPLE_FMT_FLT},
        FormatCase{"OtherMaskTakesTheDefault", kExt, true, 32, 6, 48000, 0x3F, true, 0x3F, AV_SAMPLE_FMT_FLT},
        FormatCase{"MonoMask", kExt, true, 32, 1, 48000, 0x4, true, 0x4, AV_SAMPLE_FMT_FLT},
        FormatCase{"ExtensiblePcm16", kExt, false, 16, 2, 44100, 0x3, true, 0x3, AV_SAMPLE_FMT_S16},
        FormatCase{"ExtensiblePcm32", kExt, false, 32, 2, 48000, 0x3, true, 0x3, AV_SAMPLE_FMT_S32},
        FormatCase{"PlainPcm16", WAVE_FORMAT_PCM, false, 16, 2, 48000, 0, true, 0x3, AV_SAMPLE_FMT_S16},
        FormatCase{"PlainFloatStaysFloat", WAVE_FORMAT_IEEE_FLOAT, true, 32, 2, 48000, 0, true, 0x3,
                   AV_SAMPLE_FMT_FLT},
        FormatCase{"Packed24BitIsRefused", kExt, false, 24, 2, 48000, 0x3, false, 0, AV_SAMPLE_FMT_NONE},
        FormatCase{"NineChannelsAreRefused", kExt, true, 32, 9, 48000, 0, false, 0, AV_SAMPLE_FMT_NONE},
        FormatCase{"CompressedIsRefused", 0x0055, false, 16, 2, 48000, 0, false, 0, AV_SAMPLE_FMT_NONE}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

std::vector<uint8_t> Tone(const WasapiSampleFormat& format, int frames, double frequency, double level) {
  const int bytes = av_get_bytes_per_sample(format.format);
  std::vector<uint8_t> data(static_cast<size_t>(frames) * format.channels * bytes);
  for (int i = 0; i < frames; ++i) {
    const double value = level * std::sin(2 * 3.14159265358979323846 * frequency * i / format.rate);
    for (int c = 0; c < format.channels; ++c) {
      uint8_t* at = data.data() + (static_cast<size_t>(i) * format.channels + c) * bytes;
      if (format.format == AV_SAMPLE_FMT_S16) {
        const auto sample = static_cast<int16_t>(std::lround(value * 32767));
        memcpy(at, &sample, 2);
      } else {
        const auto sample = static_cast<float>(value);
        memcpy(at, &sample, 4);
      }
    }
  }
  return data;
}

struct ConvertCase {
  const char* name;
  WasapiSampleFormat from;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class SampleConverterTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(SampleConverterTest, KeepsTheToneAndItsLevelInEveryOutputChannel) {
  const WasapiSampleFormat& from = GetParam().from;
  const WasapiSampleFormat to{44100, 2, 0x3, AV_SAMPLE_FMT_FLT, 32, 44100 * 8};
  SampleConverter converter;
  ASSERT_TRUE(converter.Open(from, to));
  const bool same = from.rate == to.rate && from.channels == to.channels && from.format == to.format;
  EXPECT_EQ(converter.Passthrough(), same);
  std::vector<float> out[2];
  for (int packet = 0; packet < 100; ++packet) {  // 1 s in 10 ms packets
    const int frames = from.rate / 100;
    const std::vector<uint8_t> in = Tone(from, frames, 1000, 0.5);
    // Each packet continues the tone where the last one ended.
    std::vector<uint8_t> shifted = Tone(from, frames * (packet + 1), 1000, 0.5);
    shifted.erase(shifted.begin(), shifted.begin() + static_cast<long>(in.size() * packet));
    const uint8_t* result = nullptr;
    const int written = converter.Convert(shifted.data(), frames, &result);
    ASSERT_GE(written, 0);
    const float* samples = reinterpret_cast<const float*>(result);
    for (int i = 0; i < written; ++i) {
      for (int c = 0; c < 2; ++c) out[c].push_back(samples[i * 2 + c]);
    }
  }
  for (int c = 0; c < 2; ++c) {
    ASSERT_NEAR(static_cast<double>(out[c].size()), 44100, 100);
    const std::vector<float> tail(out[c].end() - 22050, out[c].end());
    EXPECT_NEAR(ToneAmplitude(tail, 44100, 1000), 0.5, 0.01) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SampleConverterTest,
    testing::Values(ConvertCase{"Same", {44100, 2, 0x3, AV_SAMPLE_FMT_FLT, 32, 0}},
                    ConvertCase{"Mono48k", {48000, 1, 0x4, AV_SAMPLE_FMT_FLT, 32, 0}},
                    ConvertCase{"Pcm16Stereo44k", {44100, 2, 0x3, AV_SAMPLE_FMT_S16, 16, 0}},
                    ConvertCase{"Pcm16Stereo48k", {48000, 2, 0x3, AV_SAMPLE_FMT_S16, 16, 0}}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

}  // namespace
