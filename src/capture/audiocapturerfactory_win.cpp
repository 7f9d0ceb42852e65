#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/capturerfactory.h"
#include "capture/win/wasapiaudiocapturer.h"

AudioCapturer* CreateAudioCapturer() { return new WASAPIAudioCapturer(); }
