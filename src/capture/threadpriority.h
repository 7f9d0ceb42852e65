#pragma once

// Gives the calling thread precedence over the ordinary threads of other
// programs. For the screen-capture threads: they sleep until each frame's
// slot and must then run at once; behind a busy machine's other processes a
// wake-up can come later than the next slot, and that frame is lost.
//
// Best effort: where the system does not allow it, the thread keeps its
// priority and says so once in the log. Returns whether it was raised.
bool RaiseCaptureThreadPriority();

// The niceness (Linux) a raised capture thread runs at.
constexpr int kCaptureThreadNice = -10;
