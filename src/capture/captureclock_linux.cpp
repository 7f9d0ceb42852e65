#include "capture/captureclock.h"

extern "C" {
#include <libavutil/time.h>
}

int64_t CaptureClockNow() { return av_gettime_relative(); }
