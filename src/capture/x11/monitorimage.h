#pragma once

#include <cstdint>

#include "capture/capturetypes.h"

// A still picture of a monitor (null handle: the primary monitor or the
// whole screen) for previews, over a connection of its own that is closed
// again before returning: XGetImage of the monitor's rectangle into a
// new[] buffer of width x height BGRA pixels, top row first, alpha opaque so
// that it shows as an ARGB32 picture. False (and logged) on failure, with
// *image left null.
bool GrabMonitorImage(MonitorHandle monitor, uint8_t** image, int* width, int* height);
