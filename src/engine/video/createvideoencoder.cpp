#include <mutex>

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
  auto qsv = std::make_unique<Qsv264Encoder>();
  if (qsv->IsSupported()) return qsv;
  return std::make_unique<X264Encoder>();
}
