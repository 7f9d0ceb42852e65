#include "engine/video/h264skippictures.h"

#include <glog/logging.h>

#include <algorithm>

#include "engine/video/h264bitstream.h"

namespace {

constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kSliceTypeP = 5;  // P, and every slice of the picture is P
constexpr int kSkipQp = 51;

// The arithmetic coder of CABAC as the encoder side of the standard gives
// it, for the one kind of bin a skipped picture has: mb_skip_flag with both
// neighbours skipped (context 11), which starts as the most probable
// symbol at the slice's quantiser and so stays it, and end_of_slice_flag.
class SkipFlagCoder {
 public:
  // False when, at this quantiser, a skip flag would not start as the most
  // probable symbol.
  bool Init(int sliceQp) {
    // Context 11 for P slices, cabac_init_idc 0: m = 23, n = 33.
    const int state = std::clamp(((23 * std::clamp(sliceQp, 0, 51)) >> 4) + 33, 1, 126);
    if (state <= 63) return false;
    state_ = state - 64;
    return true;
  }

  void SkipFlag(H264BitWriter* out) {
    static const uint8_t kRangeLps[64][4] = {
        {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
        {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
        {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
        {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
        {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
        {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
        {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
        {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
        {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
        {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
        {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
        {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
        {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
        {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
        {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
        {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
    };
    range_ -= kRangeLps[state_][(range_ >> 6) & 3];
    state_ = std::min(state_ + 1, 62);
    Renormalise(out);
  }

  void EndOfSlice(bool last, H264BitWriter* out) {
    range_ -= 2;
    if (!last) {
      Renormalise(out);
      return;
    }
    low_ += range_;
    range_ = 2;
    Renormalise(out);
    PutBit(out, (low_ >> 9) & 1);
    out->Bits(((low_ >> 7) & 3) | 1, 2);  // its last bit is the stop bit
  }

 private:
  void Renormalise(H264BitWriter* out) {
    while (range_ < 256) {
      if (low_ < 256) {
        PutBit(out, 0);
      } else if (low_ >= 512) {
        low_ -= 512;
        PutBit(out, 1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }

  void PutBit(H264BitWriter* out, uint32_t bit) {
    if (first_) {
      first_ = false;
    } else {
      out->Bits(bit, 1);
    }
    for (; outstanding_ > 0; --outstanding_) out->Bits(1 - bit, 1);
  }

  uint32_t low_ = 0;
  uint32_t range_ = 510;
  int state_ = 0;
  int outstanding_ = 0;
  bool first_ = true;
};

void AppendNal(int refIdc, int type, const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out) {
  out->insert(out->end(), {0, 0, 0, 1, uint8_t((refIdc << 5) | type)});
  AppendEscaped(rbsp, out);
}

void SkipScalingList(H264BitReader* bits, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = (last + bits->Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

bool H264SkipPictures::Init(const uint8_t* parameterSets, size_t size) {
  bool sps = false;
  bool pps = false;
  for (const H264Nal& nal : SplitAnnexB(parameterSets, size)) {
    const std::vector<uint8_t> rbsp = UnescapeRbsp(nal.data + 1, nal.size - 1);
    if (nal.Type() == kNalSps) {
      if (sps || !ReadSps(rbsp)) return false;
      sps = true;
    } else if (nal.Type() == kNalPps) {
      if (pps || !ReadPps(rbsp)) return false;
      pps = true;
    }
  }
  SkipFlagCoder coder;
  ready_ = sps && pps && (!cabac_ || coder.Init(kSkipQp));
  return ready_;
}

bool H264SkipPictures::ReadSps(const std::vector<uint8_t>& rbsp) {
  H264BitReader bits(rbsp.data(), rbsp.size());
  const uint32_t profile = bits.Bits(8);
  bits.Bits(16);  // constraint flags, level
  bits.Ue();      // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chromaFormat_ = static_cast<int>(bits.Ue());
    if (chromaFormat_ == 3 && bits.Flag()) return false;  // separate colour planes
    if (bits.Ue() != 0 || bits.Ue() != 0) return false;   // more than 8 bits
    bits.Flag();                                          // qpprime_y_zero_transform_bypass_flag
    if (bits.Flag()) {
      for (int i = 0; i < (chromaFormat_ != 3 ? 8 : 12); ++i) {
        if (bits.Flag()) SkipScalingList(&bits, i < 6 ? 16 : 64);
      }
    }
  }
  log2MaxFrameNum_ = static_cast<int>(bits.Ue()) + 4;
  if (bits.Ue() != 2) return false;  // picture order not derived from frame_num
  if (bits.Ue() != 1) return false;  // not exactly one reference picture
  bits.Flag();                       // gaps_in_frame_num_value_allowed_flag
  widthInMbs_ = static_cast<int>(bits.Ue()) + 1;
  heightInMbs_ = static_cast<int>(bits.Ue()) + 1;
  if (!bits.Flag()) return false;  // fields
  return !bits.Failed() && log2MaxFrameNum_ <= 16;
}

bool H264SkipPictures::ReadPps(const std::vector<uint8_t>& rbsp) {
  H264BitReader bits(rbsp.data(), rbsp.size());
  ppsId_ = static_cast<int>(bits.Ue());
  bits.Ue();  // seq_parameter_set_id
  cabac_ = bits.Flag();
  bits.Flag();                       // bottom_field_pic_order_in_frame_present_flag
  if (bits.Ue() != 0) return false;  // slice groups
  bits.Ue();                         // num_ref_idx_l0_default_active_minus1 (overridden)
  bits.Ue();                         // num_ref_idx_l1_default_active_minus1
  weightedPrediction_ = bits.Flag();
  bits.Bits(2);  // weighted_bipred_idc
  picInitQp_ = 26 + bits.Se();
  bits.Se();  // pic_init_qs_minus26
  bits.Se();  // chroma_qp_index_offset
  deblockingControl_ = bits.Flag();
  bits.Flag();                // constrained_intra_pred_flag
  if (bits.Flag()) return false;  // redundant pictures
  return !bits.Failed();
}

void H264SkipPictures::WriteSkipSlice(uint32_t frameNum, std::vector<uint8_t>* out) const {
  H264BitWriter bits;
  bits.Ue(0);  // first_mb_in_slice
  bits.Ue(kSliceTypeP);
  bits.Ue(static_cast<uint32_t>(ppsId_));
  bits.Bits(frameNum, log2MaxFrameNum_);
  bits.Flag(true);  // num_ref_idx_active_override_flag
  bits.Ue(0);       // one reference
  bits.Flag(false);  // ref_pic_list_modification_flag_l0
  if (weightedPrediction_) {
    bits.Ue(0);  // luma_log2_weight_denom
    if (chromaFormat_ != 0) bits.Ue(0);
    bits.Flag(false);  // luma_weight_l0_flag
    if (chromaFormat_ != 0) bits.Flag(false);
  }
  bits.Flag(false);  // adaptive_ref_pic_marking_mode_flag: sliding window
  if (cabac_) bits.Ue(0);  // cabac_init_idc
  bits.Se(kSkipQp - picInitQp_);
  if (deblockingControl_) bits.Ue(1);  // no deblocking: nothing to filter
  const int blocks = widthInMbs_ * heightInMbs_;
  if (cabac_) {
    while (!bits.Aligned()) bits.Flag(true);  // cabac_alignment_one_bit
    SkipFlagCoder coder;
    coder.Init(kSkipQp);
    for (int i = 0; i < blocks; ++i) {
      coder.SkipFlag(&bits);
      coder.EndOfSlice(i == blocks - 1, &bits);
    }
    while (!bits.Aligned()) bits.Flag(false);
  } else {
    bits.Ue(static_cast<uint32_t>(blocks));  // mb_skip_run
    bits.Trailing();
  }
  AppendNal(2, kNalSlice, bits.Bytes(), out);
}

void H264SkipPictures::AppendSkip(std::vector<uint8_t>* out) {
  if (!ready_) return;
  const uint32_t mask = (1u << log2MaxFrameNum_) - 1;
  lastReferenceFrameNum_ = (lastReferenceFrameNum_ + 1) & mask;
  offset_ = (offset_ + 1) & mask;
  WriteSkipSlice(lastReferenceFrameNum_, out);
}

bool H264SkipPictures::AppendRenumbered(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  const H264Nal nal{data, size};
  auto copy = [&] {
    out->insert(out->end(), {0, 0, 0, 1});
    out->insert(out->end(), data, data + size);
  };
  if (size < 2 || !ready_ || (nal.Type() != kNalSlice && nal.Type() != kNalIdrSlice)) {
    copy();
    return true;
  }
  // The header up to frame_num lies in the first bytes; the whole payload
  // is unescaped only where frame_num changes.
  const std::vector<uint8_t> head = UnescapeRbsp(data + 1, std::min<size_t>(size - 1, 16));
  H264BitReader bits(head.data(), head.size());
  bits.Ue();  // first_mb_in_slice
  bits.Ue();  // slice_type
  bits.Ue();  // pic_parameter_set_id
  const size_t at = bits.Position();
  const uint32_t frameNum = bits.Bits(log2MaxFrameNum_);
  if (bits.Failed()) {
    LOG(ERROR) << "h264: a slice header could not be read";
    copy();
    return false;
  }
  if (nal.Type() == kNalIdrSlice) offset_ = 0;
  const uint32_t mask = (1u << log2MaxFrameNum_) - 1;
  const uint32_t renumbered = (frameNum + offset_) & mask;
  if (nal.RefIdc() != 0) lastReferenceFrameNum_ = renumbered;
  if (renumbered == frameNum) {
    copy();
    return true;
  }
  std::vector<uint8_t> rbsp = UnescapeRbsp(data + 1, size - 1);
  for (int i = 0; i < log2MaxFrameNum_; ++i) {
    const size_t bit = at + i;
    const uint8_t mark = uint8_t(0x80 >> (bit % 8));
    if ((renumbered >> (log2MaxFrameNum_ - 1 - i)) & 1) {
      rbsp[bit / 8] |= mark;
    } else {
      rbsp[bit / 8] &= uint8_t(~mark);
    }
  }
  out->insert(out->end(), {0, 0, 0, 1, data[0]});
  AppendEscaped(rbsp, out);
  return true;
}
