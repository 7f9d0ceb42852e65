// Pictures of skipped blocks put between x264's pictures: a strict decoder
// takes the stream without a complaint, each such picture shows exactly the
// picture before, and x264's later pictures decode as x264 coded them,
// for the stream settings where they are written; the others are refused.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/video/h264bitstream.h"
#include "engine/video/h264skippictures.h"

extern "C" {
#include <x264.h>
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;

// A yuv420p picture: a gradient with a bright square at `square` pixels
// along, and a colour that shifts with it.
std::vector<uint8_t> Picture(int square) {
  std::vector<uint8_t> bytes(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) bytes[y * kWidth + x] = uint8_t((x * 2 + y) / 4);
  for (int y = 100; y < 148; ++y) memset(&bytes[y * kWidth + square % (kWidth - 48)], 235, 48);
  memset(&bytes[kWidth * kHeight], uint8_t(90 + square % 60), kWidth * kHeight / 4);
  return bytes;
}

int decoderErrors = 0;
void CountErrors(void* avcl, int level, const char* format, va_list args) {
  if (level <= AV_LOG_ERROR) {
    ++decoderErrors;
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    ADD_FAILURE() << "decoder: " << line;
  }
  (void)avcl;
}

// Decodes Annex B pictures strictly (any damage is an error), into luma
// planes.
std::vector<std::vector<uint8_t>> Decode(const std::vector<uint8_t>& header,
                                         const std::vector<std::vector<uint8_t>>& pictures) {
  std::vector<std::vector<uint8_t>> lumas;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;
  context->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(context->extradata, header.data(), header.size());
  context->extradata_size = static_cast<int>(header.size());
  decoderErrors = 0;
  av_log_set_callback(CountErrors);
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      EXPECT_EQ(frame->decode_error_flags, 0) << "picture " << lumas.size();
      std::vector<uint8_t> luma(kWidth * kHeight);
      for (int y = 0; y < kHeight; ++y) memcpy(&luma[y * kWidth], frame->data[0] + y * frame->linesize[0], kWidth);
      lumas.push_back(std::move(luma));
    }
  };
  for (const std::vector<uint8_t>& bytes : pictures) {
    av_new_packet(packet, static_cast<int>(bytes.size()));
    memcpy(packet->data, bytes.data(), bytes.size());
    EXPECT_GE(avcodec_send_packet(context, packet), 0) << "picture " << lumas.size();
    av_packet_unref(packet);
    receive();
  }
  avcodec_send_packet(context, nullptr);
  receive();
  av_log_set_callback(av_log_default_callback);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return lumas;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / (kWidth * kHeight);
}

struct Stream {
  std::vector<uint8_t> header;
  std::vector<std::vector<uint8_t>> withSkips;  // x264's pictures and the skipped ones
  std::vector<std::vector<uint8_t>> x264Only;   // x264's pictures alone, as it wrote them
  std::vector<bool> skipped;                    // per picture of withSkips
  std::vector<int> squares;                     // the square's place per picture of withSkips
  bool accepted = false;
};

// x264 at the program's preset with `tune` applied to the parameters; the
// square moves in the pictures of `moving` (by index) and stands still in
// the others, which become skipped pictures when the stream takes them.
Stream Encode(const std::function<void(x264_param_t*)>& tune, int pictures, const std::function<bool(int)>& moving) {
  Stream stream;
  x264_param_t param;
  x264_param_default_preset(&param, "veryfast", "zerolatency");
  param.i_log_level = X264_LOG_NONE;
  param.i_csp = X264_CSP_I420;
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_keyint_max = 60;
  param.b_repeat_headers = 0;
  param.rc.i_rc_method = X264_RC_CQP;
  param.rc.i_qp_constant = 20;
  tune(&param);
  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) {
    ADD_FAILURE() << "x264 refused the settings";
    return stream;
  }
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_encoder_headers(encoder, &nals, &count);
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type != NAL_SEI) stream.header.insert(stream.header.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  }
  H264SkipPictures skips;
  stream.accepted = skips.Init(stream.header.data(), stream.header.size());
  int square = 0;
  x264_picture_t out;
  auto take = [&](int size) {
    if (size <= 0) return;
    stream.x264Only.emplace_back(nals[0].p_payload, nals[0].p_payload + size);
    std::vector<uint8_t> renumbered;
    for (const H264Nal& nal : SplitAnnexB(nals[0].p_payload, size_t(size))) {
      EXPECT_TRUE(skips.AppendRenumbered(nal.data, nal.size, &renumbered));
    }
    stream.withSkips.push_back(std::move(renumbered));
    stream.skipped.push_back(false);
    stream.squares.push_back(square);
  };
  for (int i = 0; i < pictures; ++i) {
    const bool moves = i == 0 || moving(i);
    if (moves) square += 7;
    if (!moves && stream.accepted) {
      std::vector<uint8_t> bytes;
      skips.AppendSkip(&bytes);
      stream.withSkips.push_back(std::move(bytes));
      stream.skipped.push_back(true);
      stream.squares.push_back(square);
      continue;
    }
    std::vector<uint8_t> bytes = Picture(square);
    x264_picture_t picture;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_I420;
    picture.img.i_plane = 3;
    picture.img.plane[0] = bytes.data();
    picture.img.plane[1] = bytes.data() + kWidth * kHeight;
    picture.img.plane[2] = picture.img.plane[1] + kWidth * kHeight / 4;
    picture.img.i_stride[0] = kWidth;
    picture.img.i_stride[1] = picture.img.i_stride[2] = kWidth / 2;
    picture.i_pts = i;
    take(x264_encoder_encode(encoder, &nals, &count, &picture, &out));
  }
  while (x264_encoder_delayed_frames(encoder) > 0) take(x264_encoder_encode(encoder, &nals, &count, nullptr, &out));
  x264_encoder_close(encoder);
  return stream;
}

struct Case {
  const char* name;
  std::function<void(x264_param_t*)> tune;
  bool accepted;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SkipPicturesTest : public testing::TestWithParam<Case> {};

// Runs of still pictures shorter and longer than frame_num's range (16
// here), across key frames, between moving ones.
bool Moving(int i) { return (i >= 1 && i <= 4) || (i >= 30 && i <= 32) || i == 34 || (i >= 70 && i <= 75) || i == 99; }

TEST_P(SkipPicturesTest, DecodesExactly) {
  const Case& c = GetParam();
  const int pictures = 130;
  const Stream stream = Encode(c.tune, pictures, Moving);
  ASSERT_FALSE(stream.header.empty());
  ASSERT_EQ(stream.accepted, c.accepted);
  if (!c.accepted) return;

  const auto lumas = Decode(stream.header, stream.withSkips);
  EXPECT_EQ(decoderErrors, 0);
  ASSERT_EQ(lumas.size(), size_t(pictures));
  // x264's own pictures, decoded as x264 wrote them (no skipped pictures):
  // the renumbered stream shows the same pixels for them.
  const auto x264Lumas = Decode(stream.header, stream.x264Only);
  size_t x264Index = 0;
  int skipped = 0;
  for (int i = 0; i < pictures; ++i) {
    EXPECT_LT(MeanDifference(lumas[i], Picture(stream.squares[i])), 2.0) << "picture " << i;
    if (stream.skipped[i]) {
      ++skipped;
      EXPECT_LT(stream.withSkips[i].size(), 100u) << "picture " << i;
      EXPECT_EQ(lumas[i], lumas[i - 1]) << "skipped picture " << i << " differs from the one before";
    } else {
      ASSERT_LT(x264Index, x264Lumas.size());
      EXPECT_EQ(lumas[i], x264Lumas[x264Index]) << "x264's picture " << x264Index << " at " << i;
      ++x264Index;
    }
  }
  EXPECT_GT(skipped, 90);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SkipPicturesTest,
    testing::Values(Case{"TheProgramsSettings", [](x264_param_t*) {}, true},
                    Case{"Cavlc", [](x264_param_t* p) { p->b_cabac = 0; }, true},
                    Case{"FourSlices", [](x264_param_t* p) { p->i_threads = 4; }, true},
                    Case{"NoWeightedPrediction", [](x264_param_t* p) { p->analyse.i_weighted_pred = X264_WEIGHTP_NONE; }, true},
                    Case{"LowQuantiser", [](x264_param_t* p) { p->rc.i_qp_constant = 4; }, true},
                    Case{"BFrames", [](x264_param_t* p) { p->i_bframe = 2; p->b_sliced_threads = 0; }, false},
                    Case{"ThreeReferences", [](x264_param_t* p) { p->i_frame_reference = 3; }, false},
                    Case{"Interlaced", [](x264_param_t* p) { p->b_interlaced = 1; }, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The emulation prevention bytes go in wherever two zeros meet a byte of 0
// to 3, and at the end after two zeros (cabac_zero_words), and come out
// again.
TEST(H264BitstreamTest, EscapesAndUnescapes) {
  struct Row {
    std::vector<uint8_t> rbsp;
    std::vector<uint8_t> escaped;
  };
  const std::vector<Row> rows = {
      {{1, 2, 3}, {1, 2, 3}},
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 3, 0, 0, 2}, {0, 0, 3, 3, 0, 0, 3, 2}},
      {{5, 0, 0}, {5, 0, 0, 3}},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> escaped;
    AppendEscaped(row.rbsp, &escaped);
    EXPECT_EQ(escaped, row.escaped);
    EXPECT_EQ(UnescapeRbsp(escaped.data(), escaped.size()), row.rbsp);
  }
}

TEST(H264BitstreamTest, ExpGolombRoundTrips) {
  H264BitWriter writer;
  const std::vector<uint32_t> unsignedValues = {0, 1, 2, 3, 7, 8, 254, 255, 65535, 1u << 20, 0xfffffffeu};
  const std::vector<int32_t> signedValues = {0, 1, -1, 2, -2, 25, -25, 100000, -100000};
  for (uint32_t v : unsignedValues) writer.Ue(v);
  for (int32_t v : signedValues) writer.Se(v);
  writer.Bits(5, 3);
  writer.Trailing();
  H264BitReader reader(writer.Bytes().data(), writer.Bytes().size());
  for (uint32_t v : unsignedValues) EXPECT_EQ(reader.Ue(), v);
  for (int32_t v : signedValues) EXPECT_EQ(reader.Se(), v);
  EXPECT_EQ(reader.Bits(3), 5u);
  EXPECT_TRUE(reader.Flag());
  EXPECT_FALSE(reader.Failed());
}

}  // namespace
