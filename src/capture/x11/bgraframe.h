#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

// Points the capture thread's reused AVFrame at a BGRA buffer of width x
// height pixels (rows adjacent, no reference counting) and stamps it:
// pts = pkt_dts = av_gettime_relative() now, so call it after the picture
// is complete.
void FillBgraFrame(AVFrame* frame, uint8_t* buffer, int width, int height, AVPictureType pictureType);
