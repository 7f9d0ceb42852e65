#pragma once

#include <memory>

#include "capture/audiocapturer.h"
#include "capture/windowcapturerinterface.h"

// The screen capturer for this system: the fast path when its probe works,
// otherwise the plain fallback. Never null.
std::unique_ptr<WindowCapturerInterface> CreateScreenCapturer();
// The same for recording this monitor: where the fast path cannot capture
// it, the fallback is chosen for it.
std::unique_ptr<WindowCapturerInterface> CreateScreenCapturer(MonitorHandle monitor);

// A capturer of one window's content (CaptureParams::mode WindowCapture), or null
// where this system cannot record windows.
std::unique_ptr<WindowCapturerInterface> CreateWindowCapturer();

// A new, unopened sound capturer of this platform.
std::unique_ptr<AudioCapturer> CreateAudioCapturer();
