#include "engine/video/libx264encoder.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/avptr.h"
#include "engine/video/h264encoder.h"
#include "engine/video/x264encoder.h"

extern "C" {
#include <x264.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int kBlock = 16;

// x264's "key=value:key=value" parameters, applied one by one.
bool ApplyParams(x264_param_t* param, const char* text) {
  const std::string all = text;
  size_t begin = 0;
  while (begin < all.size()) {
    size_t end = all.find(':', begin);
    if (end == std::string::npos) end = all.size();
    const std::string pair = all.substr(begin, end - begin);
    const size_t equals = pair.find('=');
    const std::string key = pair.substr(0, equals);
    const std::string value = equals == std::string::npos ? "1" : pair.substr(equals + 1);
    if (x264_param_parse(param, key.c_str(), value.c_str()) != 0) {
      LOG(ERROR) << "x264 refuses " << pair;
      return false;
    }
    begin = end + 1;
  }
  return true;
}

}  // namespace

Libx264Encoder::Libx264Encoder() = default;

Libx264Encoder::~Libx264Encoder() { Release(); }

int Libx264Encoder::PixelFormat() const { return AV_PIX_FMT_YUV420P; }

int Libx264Encoder::Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) {
  if (initialized_) return 0;
  if (frameRate.num <= 0 || frameRate.den <= 0) frameRate = AVRational{25, 1};
  if (frameRate.den == 1) {
    LOG(INFO) << "The framerate is " << frameRate.num;
  } else {
    LOG(INFO) << "The framerate is " << frameRate.num << "/" << frameRate.den;
  }
  x264_param_t param;
  if (x264_param_default_preset(&param, X264Encoder::kX264Preset, "zerolatency") != 0) {
    LOG(ERROR) << "x264 preset refused";
    return 4;
  }
  // As FFmpeg's wrapper sets them for X264Encoder's settings.
  param.i_log_level = X264_LOG_WARNING;
  param.i_csp = X264_CSP_I420;
  param.i_width = width;
  param.i_height = height;
  param.i_fps_num = frameRate.num;
  param.i_fps_den = frameRate.den;
  param.i_timebase_num = frameRate.den;
  param.i_timebase_den = frameRate.num;
  param.i_keyint_max = H264Encoder::GopSize(keyFrameSeconds, frameRate);
  param.i_bframe = 0;
  param.b_repeat_headers = 0;  // the parameter sets go into the global header
  param.rc.i_qp_min = H264Encoder::kQMin;
  param.rc.i_qp_max = H264Encoder::QMax(quality);
  if (param.rc.i_qp_min == param.rc.i_qp_max) {
    param.rc.i_rc_method = X264_RC_CQP;
    param.rc.i_qp_constant = param.rc.i_qp_min;
    if (!ApplyParams(&param, X264Encoder::kFixedQuantiserParams)) return 4;
  }
  param.analyse.b_mb_info = 1;
  param.i_threads = X264Encoder::Threads();
  encoder_ = x264_encoder_open(&param);
  if (encoder_ == nullptr) {
    LOG(ERROR) << "avcodec open failed";
    return 4;
  }
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_, &nals, &count) < 0) {
    LOG(ERROR) << "x264 headers failed";
    Release();
    return 4;
  }
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t>& to = nals[i].i_type == NAL_SEI ? sei_ : extradata_;
    to.insert(to.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  }
  const int pictureSize = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
  if (!SizeQueue(pictureSize)) {
    LOG(ERROR) << "av malloc failed";
    Release();
    return 5;
  }
  // Pictures x264 may still be working on after its call returns, and the
  // one being handed over.
  const int delay = std::max(0, x264_encoder_maximum_delayed_frames(encoder_));
  mapsKept_ = size_t(delay) + 2;
  // Skipped pictures go between x264's in the order they come, so x264
  // must hand each picture back at once.
  writeSkips_ = skipsWanted_ && delay == 0 && skips_.Init(extradata_.data(), extradata_.size());
  keyInterval_ = param.i_keyint_max;
  picturesSinceKey_ = 0;
  anyPicture_ = false;
  width_ = width;
  height_ = height;
  blocksWide_ = (width + kBlock - 1) / kBlock;
  blocksHigh_ = (height + kBlock - 1) / kBlock;
  initialized_ = true;
  LOG(INFO) << "x264 inits successfully";
  LOG(INFO) << "video encoder: libx264 (direct, with the unchanged-block hint"
            << (writeSkips_ ? ", unchanged pictures as skipped pictures)" : ")");
  return 0;
}

void Libx264Encoder::Release() {
  initialized_ = false;
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
  encoder_ = nullptr;
  extradata_.clear();
  sei_.clear();
  maps_.clear();
}

uint8_t* Libx264Encoder::BlockMap(const FrameChange* change) {
  if (change == nullptr || !change->known) return nullptr;
  const size_t blocks = size_t(blocksWide_) * blocksHigh_;
  while (maps_.size() >= mapsKept_) maps_.pop_front();
  maps_.emplace_back(blocks, uint8_t(X264_MBINFO_CONSTANT));
  uint8_t* map = maps_.back().data();
  for (const ScreenRect& rect : change->rects) {
    // Every block the rectangle touches, widened to even edges as the
    // converter takes it.
    const int left = std::clamp(static_cast<int>(rect.left) & ~1, 0, width_);
    const int top = std::clamp(static_cast<int>(rect.top) & ~1, 0, height_);
    const int right = std::clamp((static_cast<int>(rect.right) + 1) & ~1, 0, width_);
    const int bottom = std::clamp((static_cast<int>(rect.bottom) + 1) & ~1, 0, height_);
    if (right <= left || bottom <= top) continue;
    for (int by = top / kBlock; by <= (bottom - 1) / kBlock; ++by) {
      memset(map + size_t(by) * blocksWide_ + left / kBlock, 0, (right - 1) / kBlock - left / kBlock + 1);
    }
  }
  constantBlocks_ += std::count(map, map + blocks, uint8_t(X264_MBINFO_CONSTANT));
  return map;
}

int Libx264Encoder::Emit(int size, void* nalList, int count, int64_t pts, int64_t dts, bool key) {
  if (size <= 0) return 0;
  const auto* nals = static_cast<const x264_nal_t*>(nalList);
  std::vector<uint8_t> renumbered;
  const uint8_t* bytes = nals[0].p_payload;  // the NAL units of one picture lie one after the other
  if (writeSkips_) {
    renumbered.reserve(size_t(size) + 16);
    for (int i = 0; i < count; ++i) {
      const uint8_t* nal = nals[i].p_payload;
      const uint8_t* end = nal + nals[i].i_payload;
      while (nal < end && *nal == 0) ++nal;
      if (nal < end) ++nal;  // the start code's 1
      if (!skips_.AppendRenumbered(nal, size_t(end - nal), &renumbered)) return -1;
    }
    bytes = renumbered.data();
    size = static_cast<int>(renumbered.size());
  }
  AvPacketPtr packet(av_packet_alloc());
  const int extra = static_cast<int>(sei_.size());
  if (!packet || av_new_packet(packet.get(), size + extra) < 0) return -1;
  uint8_t* out = packet->data;
  if (extra > 0) {
    memcpy(out, sei_.data(), extra);
    out += extra;
    sei_.clear();  // only before the first picture
  }
  memcpy(out, bytes, size);
  packet->pts = pts;
  packet->dts = dts;
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  picturesSinceKey_ = key ? 0 : picturesSinceKey_ + 1;
  anyPicture_ = true;
  if (packetCallback) packetCallback(packet.get());
  return 0;
}

int Libx264Encoder::EmitSkip(int64_t pts) {
  std::vector<uint8_t> bytes;
  skips_.AppendSkip(&bytes);
  AvPacketPtr packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) return -1;
  memcpy(packet->data, bytes.data(), bytes.size());
  packet->pts = packet->dts = pts;
  ++picturesSinceKey_;
  ++skippedPictures_;
  if (packetCallback) packetCallback(packet.get());
  return 0;
}

int Libx264Encoder::Encode(const uint8_t* bytes, int64_t pts, const FrameChange* change) {
  x264_picture_t out;
  x264_picture_init(&out);
  x264_nal_t* nals = nullptr;
  int count = 0;
  int size = 0;
  if (bytes != nullptr) {
    x264_picture_t picture;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_I420;
    picture.img.i_plane = 3;
    const int chromaWidth = (width_ + 1) / 2;
    const int chromaHeight = (height_ + 1) / 2;
    picture.img.plane[0] = const_cast<uint8_t*>(bytes);
    picture.img.plane[1] = picture.img.plane[0] + size_t(width_) * height_;
    picture.img.plane[2] = picture.img.plane[1] + size_t(chromaWidth) * chromaHeight;
    picture.img.i_stride[0] = width_;
    picture.img.i_stride[1] = picture.img.i_stride[2] = chromaWidth;
    picture.i_pts = pts;
    // Skipped pictures count towards the key-frame interval, which x264
    // does not see.
    picture.i_type = writeSkips_ && picturesSinceKey_ + 1 >= keyInterval_ ? X264_TYPE_IDR : X264_TYPE_AUTO;
    picture.prop.mb_info = BlockMap(change);
    picture.prop.mb_info_free = nullptr;  // maps_ holds it
    size = x264_encoder_encode(encoder_, &nals, &count, &picture, &out);
  } else {
    if (x264_encoder_delayed_frames(encoder_) <= 0) return 1;
    size = x264_encoder_encode(encoder_, &nals, &count, nullptr, &out);
  }
  if (size < 0) {
    LOG(ERROR) << "ret is smaller than 0";
    return -1;
  }
  return Emit(size, nals, count, out.i_pts, out.i_dts, out.b_keyframe != 0);
}

// x264 copies each picture in at once, so the queue gets its room back
// right after the call.
void Libx264Encoder::Run() {
  if (!initialized_) return;
  const uint32_t pictureSize = uint32_t(width_) * height_ + 2u * ((width_ + 1) / 2) * ((height_ + 1) / 2);
  FrameHeader header;
  bool chainBroken = false;
  while (const uint8_t* bytes = queue_.Next(&header)) {
    FrameChange change = NextChange();
    if (header.count != pictureSize) {
      queue_.ReleaseOldest();
      chainBroken = true;  // the next picture's changes are not against this one
      continue;
    }
    if (chainBroken) change.known = false;
    chainBroken = false;
    const bool unchanged = change.known && change.rects.empty();
    const int ret = writeSkips_ && unchanged && anyPicture_ && picturesSinceKey_ + 1 < keyInterval_
                        ? EmitSkip(header.pts)
                        : Encode(bytes, header.pts, &change);
    queue_.ReleaseOldest();
    if (ret < 0) {
      if (errorCallback) errorCallback(-1);
      return;
    }
    ++encodedFrames_;
  }
}

void Libx264Encoder::Finish() {
  if (!initialized_) return;
  Run();
  while (Encode(nullptr, 0, nullptr) == 0) {
  }
}
