#pragma once

#include "capture/windowcapturerinterface.h"

// The screen capturer for this system: the fast path when its probe works,
// otherwise the plain fallback. Never null; the caller deletes it.
WindowCapturerInterface* CreateScreenCapturer();

class AudioCapturer;

// A new, unopened sound capturer of this platform; the caller deletes it.
AudioCapturer* CreateAudioCapturer();
