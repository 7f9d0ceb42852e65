#include "core/averror.h"

extern "C" {
#include <libavutil/error.h>
}

std::string AvErrorText(int code) {
  char buffer[1024] = {0};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}
