#pragma once

#include "capture/windowcapturerinterface.h"

// The screen capturer for this system: the fast path when its probe works,
// otherwise the plain fallback. Never null; the caller deletes it.
WindowCapturerInterface* CreateScreenCapturer();
// The same for recording this monitor: where the fast path cannot capture
// it, the fallback is chosen for it.
WindowCapturerInterface* CreateScreenCapturer(MonitorHandle monitor);

class AudioCapturer;

// A new, unopened sound capturer of this platform; the caller deletes it.
AudioCapturer* CreateAudioCapturer();
