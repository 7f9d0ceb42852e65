#include "engine/video/videoencoderinterface.h"

#include <glog/logging.h>

#include <algorithm>

// The queue's ring comes with Init, when the picture size is known.
VideoEncoderInterface::VideoEncoderInterface() : queue_(0, FrameQueue::Layout::kContiguous) {}

int VideoEncoderInterface::QueuedPictures(int pictureSize) {
  if (pictureSize <= 0) return kQueuedPictures;
  const int64_t fit = kQueueBytes / pictureSize;
  return static_cast<int>(std::clamp<int64_t>(fit, kMinQueuedPictures, kQueuedPictures));
}

bool VideoEncoderInterface::SizeQueue(int pictureSize) {
  const int pictures = QueuedPictures(pictureSize);
  if (pictureSize <= 0 || !queue_.AllocateSlots(static_cast<uint32_t>(pictureSize), static_cast<uint32_t>(pictures))) {
    LOG(ERROR) << "video queue allocation failed," << pictures << " pictures of " << pictureSize << " bytes";
    return false;
  }
  queuedPictures_ = pictures;
  LOG(INFO) << "video queue: " << pictures << " pictures of " << pictureSize << " bytes";
  return true;
}

VideoEncoderInterface::~VideoEncoderInterface() = default;

FrameChange VideoEncoderInterface::NextChange() {
  std::lock_guard<std::mutex> lock(changesMutex_);
  if (changes_.empty()) return {};
  FrameChange change = std::move(changes_.front());
  changes_.pop_front();
  return change;
}

int VideoEncoderInterface::Start() {
  if (worker_.IsRunning()) return 0;
  if (!initialized_) return -1;
  return worker_.Start([this] { Run(); }, [this] { Finish(); }) ? 0 : -1;
}

void VideoEncoderInterface::Stop() { worker_.Stop(); }

int VideoEncoderInterface::PushFrame(const uint8_t* bytes, int count, const AVFrame* frame) {
  if (count <= 0) return -1;
  if (TakesChanges()) {
    std::lock_guard<std::mutex> lock(changesMutex_);
    changes_.push_back(FrameChange{});
  }
  const bool queued = queue_.Push(bytes, static_cast<uint32_t>(count), frame->pts, frame->pkt_dts);
  if (!queued && TakesChanges()) {
    std::lock_guard<std::mutex> lock(changesMutex_);
    changes_.pop_back();
  }
  worker_.Notify();
  return queued ? 0 : -1;
}

uint8_t* VideoEncoderInterface::ReserveFrame(int count) {
  return count > 0 ? queue_.Reserve(static_cast<uint32_t>(count)) : nullptr;
}

void VideoEncoderInterface::CommitFrame(const AVFrame* frame, const FrameChange* change) {
  if (TakesChanges()) {
    std::lock_guard<std::mutex> lock(changesMutex_);
    changes_.push_back(change != nullptr ? *change : FrameChange{});
  }
  queue_.Commit(frame->pts, frame->pkt_dts);
  worker_.Notify();
}
