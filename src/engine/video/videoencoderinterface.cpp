#include "engine/video/videoencoderinterface.h"

VideoEncoderInterface::VideoEncoderInterface()
    : queue_(FrameQueue::VideoCapacity(), FrameQueue::Layout::kContiguous) {}

VideoEncoderInterface::~VideoEncoderInterface() { worker_.Stop(); }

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
  worker_.Start([this] { Run(); }, [this] { Finish(); });
  return 0;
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
