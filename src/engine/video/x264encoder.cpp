#include "engine/video/x264encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

namespace {

H264EncoderTraits SoftwareTraits() {
  H264EncoderTraits traits;
  traits.codecName = X264Encoder::SoftwareCodecName();
  traits.pixelFormat = AV_PIX_FMT_YUV420P;
  if (traits.codecName == "libx264") {
    traits.options = {{"tune", "zerolatency"}, {"preset", X264Encoder::kX264Preset}};
    traits.fixedQuantiserOptions = {{"x264-params", X264Encoder::kFixedQuantiserParams}};
  } else {
    traits.options = {{"tune", "zerolatency"}};
  }
  traits.clearClosedGop = false;
  traits.logFrameRate = true;
  traits.successLog = "x264 inits successfully";
  return traits;
}

}  // namespace

X264Encoder::X264Encoder() : H264Encoder(SoftwareTraits()) {}

std::string X264Encoder::SoftwareCodecName() {
  return avcodec_find_encoder_by_name("libopenh264") != nullptr ? "libopenh264" : "libx264";
}
