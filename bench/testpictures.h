#pragma once

#include <vector>

#include "core/avptr.h"

// `count` distinct BGRA pictures of width x height from FFmpeg's testsrc2
// (testsrc where the FFmpeg build lacks it). Exits when neither exists.
std::vector<AvFramePtr> MakeTestPictures(int width, int height, int count);
