#include "capture/capturerfactory.h"
#include "capture/pulse/pulseaudiocapturer.h"

AudioCapturer* CreateAudioCapturer() { return new PulseAudioCapturer(); }
