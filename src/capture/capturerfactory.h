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

// A new, unopened sound capturer of this platform.
std::unique_ptr<AudioCapturer> CreateAudioCapturer();
