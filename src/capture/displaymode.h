#pragma once

#include "capture/capturetypes.h"

// The primary display's size at start-up, origin (0, 0). Read once, the
// first time it is asked for, and never updated.
const ScreenRect& DisplayModeRect();
