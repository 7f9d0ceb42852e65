#include "engine/encoderloop.h"

#include <glog/logging.h>

#include "core/averror.h"

extern "C" {
#include <libavutil/error.h>
}

int SendAndReceive(AVCodecContext* context, const AVFrame* frame, AVPacket* packet,
                   const PacketCallback& onPacket, const char* errorLog) {
  // The codec's own name (libx264, h264_qsv, aac, ...) and FFmpeg's text.
  const auto fail = [&](int ret) {
    if (errorLog) {
      LOG(ERROR) << errorLog << " (" << (context->codec ? context->codec->name : "no codec") << ")"
                 << ",error is " << AvErrorText(ret);
    }
    return -1;
  };
  int ret = avcodec_send_frame(context, frame);
  if (ret < 0 && ret != AVERROR_EOF) return fail(ret);
  for (;;) {
    av_packet_unref(packet);
    ret = avcodec_receive_packet(context, packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return fail(ret);
    if (onPacket) onPacket(packet);
    av_packet_unref(packet);
  }
}

void DrainFrameQueue(FrameQueue& queue, uint32_t size, const std::function<uint8_t*()>& target,
                     const std::function<int(const FrameHeader&)>& encode,
                     const ErrorCallback& onError) {
  FrameHeader header;
  for (;;) {
    uint8_t* buffer = target();
    if (buffer == nullptr) return;
    const FrameQueue::PopResult result = queue.Pop(buffer, size, &header);
    if (result == FrameQueue::PopResult::kEmpty) return;
    if (result == FrameQueue::PopResult::kTooLarge || header.count == 0) continue;
    if (encode(header) != 0) {
      if (onError) onError(-1);
      return;
    }
  }
}
