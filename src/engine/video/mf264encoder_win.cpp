#include "engine/video/mf264encoder.h"

#include <glog/logging.h>
#include <objbase.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/averror.h"
#include "core/avptr.h"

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
  traits.captureTimeBase = true;
  traits.clearClosedGop = false;
  traits.logFrameRate = false;
  traits.successLog = "mf264 inits successfully";
  return traits;
}

}  // namespace

// One thread in the multithreaded apartment that runs what it is given, one
// call at a time, and waits for it.
class Mf264Encoder::ComThread {
 public:
  ComThread() : thread_([this] { Loop(); }) {}
  ~ComThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // On the thread itself (the open fails and releases), runs it at once.
  void Call(const std::function<void()>& task) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      task();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    changed_.notify_all();
    changed_.wait(lock, [this] { return task_ == nullptr; });
  }

 private:
  void Loop() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com)) LOG(ERROR) << "Init com for the Media Foundation encoder failed,hr is " << static_cast<long>(com);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return quit_ || task_ != nullptr; });
      if (task_ != nullptr) {
        lock.unlock();
        (*task_)();
        lock.lock();
        task_ = nullptr;
        changed_.notify_all();
      } else if (quit_) {
        break;
      }
    }
    lock.unlock();
    if (SUCCEEDED(com)) CoUninitialize();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* task_ = nullptr;
  bool quit_ = false;
  std::thread thread_;
};

Mf264Encoder::Mf264Encoder() : H264Encoder(MfTraits()), comThread_(std::make_unique<ComThread>()) {}

Mf264Encoder::~Mf264Encoder() {
  // The base would close the codec on this thread.
  Release();
}

bool Mf264Encoder::IsSupported() {
  const AVCodec* codec = avcodec_find_encoder_by_name(kCodecName);
  if (codec == nullptr) {
    LOG(ERROR) << "can't find h264 mf";
    return false;
  }
  int opened = -1;
  comThread_->Call([&] {
    AvDictionaryPtr options;
    av_dict_set(InOut(options), "hw_encoding", "1", 0);
    opened = OpenAtDisplaySize(codec, InOut(options));
  });
  if (opened != 0) LOG(INFO) << "no hardware H.264 encoder through Media Foundation,error is " << AvErrorText(opened);
  return opened == 0;
}

int Mf264Encoder::Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) {
  int result = 0;
  comThread_->Call([&] { result = H264Encoder::Init(width, height, frameRate, quality, keyFrameSeconds); });
  return result;
}

void Mf264Encoder::Release() {
  comThread_->Call([this] { H264Encoder::Release(); });
}
