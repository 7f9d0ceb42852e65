#pragma once

#include <cstdint>

#include "capture/capturetypes.h"
#include "capture/stillimage.h"

// A still picture of a monitor (null handle: the primary monitor or the
// whole screen) for previews, over a connection of its own that is closed
// again before returning: XGetImage of the monitor's rectangle. The null
// image (and a log line) on failure.
StillImage GrabMonitorImage(MonitorHandle monitor);
