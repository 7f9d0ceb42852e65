#include "capture/capturerfactory.h"
#include "capture/pulse/pulseaudiocapturer.h"

std::unique_ptr<AudioCapturer> CreateAudioCapturer() { return std::make_unique<PulseAudioCapturer>(); }
