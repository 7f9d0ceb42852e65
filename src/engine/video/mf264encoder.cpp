#include "engine/video/mf264encoder.h"

#include <glog/logging.h>

#include "core/averror.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr const char* kCodecName = "h264_mf";

H264EncoderTraits MfTraits() {
  H264EncoderTraits traits;
  traits.codecName = kCodecName;
  traits.pixelFormat = AV_PIX_FMT_NV12;
  // Media Foundation takes no quantisers: quality-based rate control at the
  // level of the quantiser limit. The camera-record scenario keeps the
  // frame rate constant (other scenarios let the encoder drop pictures).
  traits.options = {{"hw_encoding", "1"}, {"rate_control", "quality"}, {"scenario", "camera_record"}};
  traits.qualityOption = "quality";
  traits.clearClosedGop = false;
  traits.logFrameRate = false;
  traits.successLog = "mf264 inits successfully";
  return traits;
}

}  // namespace

Mf264Encoder::Mf264Encoder() : H264Encoder(MfTraits()) {}

bool Mf264Encoder::IsSupported() {
  const AVCodec* codec = avcodec_find_encoder_by_name(kCodecName);
  if (codec == nullptr) {
    LOG(ERROR) << "can't find h264 mf";
    return false;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "hw_encoding", "1", 0);
  const int opened = OpenAtDisplaySize(codec, &options);
  av_dict_free(&options);
  if (opened != 0) LOG(INFO) << "no hardware H.264 encoder through Media Foundation,error is " << AvErrorText(opened);
  return opened == 0;
}
