#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

// Points the capture thread's reused AVFrame at a BGRA buffer of width x
// height pixels (rows adjacent, no reference counting) and stamps it:
// pts = pkt_dts = takenAt, the CaptureClockNow() at which the picture
// was asked of the server (what it shows is the screen of that moment, not
// of the end of the copy, which takes milliseconds for a large screen).
void FillBgraFrame(AVFrame* frame, uint8_t* buffer, int width, int height, AVPictureType pictureType,
                   int64_t takenAt);
