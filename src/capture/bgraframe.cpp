#include "capture/bgraframe.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libavutil/version.h>
}

void FillBgraFrame(AVFrame* frame, uint8_t* buffer, int width, int height, AVPictureType pictureType,
                   int64_t takenAt) {
  frame->pts = takenAt;
  frame->pkt_dts = frame->pts;
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_BGRA;
  frame->pict_type = pictureType;
#ifndef FF_API_FRAME_PKT
  // Deprecated (and unread) in the FFmpeg versions that define this macro.
  frame->pkt_size = width * height * 4;
#endif
  av_image_fill_arrays(frame->data, frame->linesize, buffer, AV_PIX_FMT_BGRA, width, height, 1);
}
