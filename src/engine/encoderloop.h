#pragma once

#include <cstdint>
#include <functional>

#include "engine/framequeue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using PacketCallback = std::function<void(AVPacket*)>;
using ErrorCallback = std::function<void(int)>;

// Sends one frame, or the flush request when frame is null, and hands every
// packet that is ready to onPacket (then unreferences it). 0 when the codec
// wants more input or is drained; -1 on any other error, after logging
// errorLog when it is not null.
int SendAndReceive(AVCodecContext* context, const AVFrame* frame, AVPacket* packet,
                   const PacketCallback& onPacket, const char* errorLog);

// Pops every queued frame into the buffer that target() gives (size bytes)
// and calls encode(header) for it. Stops at an empty queue, when target()
// gives none, or when encode fails, which is reported as onError(-1).
// Frames too large for the buffer are skipped.
void DrainFrameQueue(FrameQueue& queue, uint32_t size, const std::function<uint8_t*()>& target,
                     const std::function<int(const FrameHeader&)>& encode,
                     const ErrorCallback& onError);
