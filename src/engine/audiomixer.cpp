#include "engine/audiomixer.h"

#include <glog/logging.h>

#include "core/averror.h"

AudioMixer::~AudioMixer() {
  if (Stop() != 0) LOG(ERROR) << "amix stop failed";
  Release();
}

int AudioMixer::Fail() {
  LOG(ERROR) << "filter init failed";
  Release();
  return -1;
}

int AudioMixer::Init(const AudioFormat& input0, const AudioFormat& input1,
                     const AudioFormat& output, int frameSize) {
  if (runner_.IsBuilt()) return 0;
  inputs_[0] = input0;
  inputs_[1] = input1;
  output_ = output;
  if (!runner_.Allocate()) return Fail();

  const char* names[] = {"in0", "in1"};
  const char* errors[] = {"create filter ctx 0 failed", "create filter ctx 1 failed"};
  for (int i = 0; i < 2; ++i) {
    inputs_[i].filter = runner_.AddSource(names[i], inputs_[i]);
    if (inputs_[i].filter == nullptr) {
      LOG(ERROR) << errors[i];
      return Fail();
    }
  }
  output_.filter = runner_.AddSink(output_);
  if (output_.filter == nullptr) {
    LOG(ERROR) << "create filter out ctx failed";
    return Fail();
  }
  int ret = runner_.Parse(kDescription);
  if (ret < 0) {
    LOG(ERROR) << "amix graph parse failed" << ",error is " << AvErrorText(ret);
    return Fail();
  }
  ret = runner_.Configure(frameSize);
  if (ret < 0) {
    LOG(ERROR) << "amix graph config failed" << ",error is " << AvErrorText(ret);
    return Fail();
  }
  runner_.frameCallback = [this](AVFrame* frame) {
    if (frameCallback) frameCallback(frame, -1);
  };
  runner_.errorCallback = [this](int error) {
    LOG(ERROR) << "avfilter get frame error" << ",error is " << AvErrorText(error);
    if (errorCallback) errorCallback(error, -1);
  };
  return 0;
}

int AudioMixer::PushFrame(AVFrame* frame, int index) {
  if (!runner_.IsRunning() || !runner_.IsBuilt()) {
    LOG(ERROR) << "audio mixer doesn't init or run";
    return -1;
  }
  const bool known = index == 0 || index == 1;
  const int ret = runner_.Push(known ? index : -1, frame);
  if (ret >= 0) return 0;
  if (known) LOG(ERROR) << "add frame flag failed" << ",error is " << AvErrorText(ret);
  LOG(ERROR) << "add frame failed";
  return -1;
}

int AudioMixer::Start() {
  if (!runner_.IsBuilt()) return -1;
  if (runner_.IsRunning()) return 0;
  if (!runner_.Start()) {
    LOG(ERROR) << "amix start failed";
    return -1;
  }
  return 0;
}

int AudioMixer::Stop() {
  if (!runner_.IsBuilt() || !runner_.IsRunning()) return 0;
  runner_.Stop();
  Release();
  return 0;
}

void AudioMixer::Release() {
  runner_.Release();
  inputs_[0] = inputs_[1] = output_ = AudioFormat{};
}
