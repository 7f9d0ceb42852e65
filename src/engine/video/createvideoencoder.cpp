#include <mutex>

#ifdef QUILLON_HAVE_LIBX264
#include "engine/video/libx264encoder.h"
#endif
#include "engine/video/mf264encoder.h"
#include "engine/video/qsv264encoder.h"
#include "engine/video/x264encoder.h"

namespace {

std::mutex factoryMutex;
VideoEncoderFactory& Factory() {
  static VideoEncoderFactory factory;
  return factory;
}

}  // namespace

void SetVideoEncoderFactory(VideoEncoderFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  Factory() = std::move(factory);
}

std::unique_ptr<VideoEncoderInterface> CreateVideoEncoder() {
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    if (Factory()) return Factory()();
  }
  auto qsv = std::make_unique<FinalEncoder<Qsv264Encoder>>();
  if (qsv->IsSupported()) return qsv;
#ifdef _WIN32
  // The graphics hardware's encoder through Media Foundation: Quick Sync
  // too where FFmpeg has no libmfx.
  auto mf = std::make_unique<FinalEncoder<Mf264Encoder>>();
  if (mf->IsSupported()) return mf;
#endif
#ifdef QUILLON_HAVE_LIBX264
  // libx264 directly where FFmpeg would take libx264 anyway (FFmpeg
  // prefers libopenh264 where it has it).
  if (X264Encoder::SoftwareCodecName() == "libx264") return std::make_unique<FinalEncoder<Libx264Encoder>>();
#endif
  return std::make_unique<FinalEncoder<X264Encoder>>();
}
