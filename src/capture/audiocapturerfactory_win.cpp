#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/capturerfactory.h"
#include "capture/win/wasapiaudiocapturer.h"

std::unique_ptr<AudioCapturer> CreateAudioCapturer() { return std::make_unique<WASAPIAudioCapturer>(); }
