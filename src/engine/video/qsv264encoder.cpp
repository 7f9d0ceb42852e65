#include "engine/video/qsv264encoder.h"

#include <glog/logging.h>

#include "core/averror.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

H264EncoderTraits QsvTraits() {
  H264EncoderTraits traits;
  traits.codecName = "h264_qsv";
  traits.pixelFormat = AV_PIX_FMT_NV12;
  traits.options = {{"idr_interval", "0"}, {"async_depth", "1"}, {"forced_idr", "1"}};
  traits.clearClosedGop = true;
  traits.logFrameRate = false;
  traits.successLog = "qsv264 inits successfully";
  return traits;
}

}  // namespace

Qsv264Encoder::Qsv264Encoder() : H264Encoder(QsvTraits()) {}

bool Qsv264Encoder::IsSupported() {
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_qsv");
  if (codec == nullptr) {
    LOG(ERROR) << "can't find h264 qsv";
    return false;
  }
  const int opened = OpenAtDisplaySize(codec, nullptr);
  if (opened != 0) LOG(INFO) << "no Quick Sync H.264 encoder (h264_qsv),error is " << AvErrorText(opened);
  return opened == 0;
}
