#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

// Sets an audio frame's channel layout. FFmpeg before 7 still checks the
// older channel fields against it (and fills them in on a frame it is
// given), so a reused frame must carry both, consistent.
inline void SetFrameChannelLayout(AVFrame* frame, const AVChannelLayout& layout) {
  av_channel_layout_copy(&frame->ch_layout, &layout);
#if FF_API_OLD_CHANNEL_LAYOUT
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  frame->channels = layout.nb_channels;
  frame->channel_layout = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
#pragma GCC diagnostic pop
#endif
}
