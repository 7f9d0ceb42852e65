#include "engine/filteraresample.h"

#include <glog/logging.h>

#include "core/averror.h"
#include "engine/audiograph.h"

std::string filter_aresample::Description(const AudioFormat& output) {
  return "aresample=" + std::to_string(output.sampleRate) + ",aformat=sample_fmts=" +
         SampleFormatName(output.sampleFormat) +
         ":channel_layouts=" + AudioLayoutName(output);
}

filter_aresample::~filter_aresample() {
  if (Stop() != 0) LOG(ERROR) << "aresample stop failed";
}

int filter_aresample::Fail() {
  runner_.Release();
  input_ = AudioFormat{};
  output_ = AudioFormat{};
  return -1;
}

int filter_aresample::Init(const AudioFormat& input, const AudioFormat& output, int index, int frameSize) {
  if (runner_.IsBuilt()) {
    LOG(ERROR) << "filter aresample has inited";
    return 0;
  }
  index_ = index;
  input_ = input;
  output_ = output;
  if (!runner_.Allocate()) {
    LOG(ERROR) << "graph alloc failed";
    return Fail();
  }
  input_.filter = runner_.AddSource("in", input_);
  if (input_.filter == nullptr) {
    LOG(ERROR) << "graph create in filter failed";
    return Fail();
  }
  output_.filter = runner_.AddSink(output_);
  if (output_.filter == nullptr) {
    LOG(ERROR) << "graph create out filter failed";
    return Fail();
  }
  int ret = runner_.Parse(Description(output_));
  if (ret < 0) {
    LOG(ERROR) << "filter graph parse ptr failed" << ",error is " << AvErrorText(ret);
    return Fail();
  }
  ret = runner_.Configure(frameSize);
  if (ret < 0) {
    LOG(ERROR) << "graph config failed" << ",error is " << AvErrorText(ret);
    return Fail();
  }
  runner_.frameCallback = [this](AVFrame* frame) {
    if (frameCallback) frameCallback(frame, index_);
  };
  runner_.errorCallback = [this](int error) {
    LOG(ERROR) << "aresample get frame failed" << ",error is " << AvErrorText(error);
    if (errorCallback) errorCallback(error, index_);
  };
  LOG(INFO) << "aresample inits successfully";
  return 0;
}

int filter_aresample::PushFrame(AVFrame* frame) {
  if (!runner_.IsBuilt()) return -1;  // a failed graph is never fed
  const int ret = runner_.Push(0, frame);
  if (ret < 0) {
    LOG(ERROR) << "av_buffersrc_add_frame_flags failed:" << AvErrorText(ret);
    return -1;
  }
  return 0;
}

int filter_aresample::Start() {
  if (!runner_.IsBuilt()) {
    LOG(ERROR) << "fiter aresample start failed since it's not inited";
    return -1;
  }
  if (runner_.IsRunning()) {
    LOG(ERROR) << "filter aresample is running";
    return 0;
  }
  if (!runner_.Start()) {
    LOG(ERROR) << "filter aresample start failed";
    return -1;
  }
  return 0;
}

int filter_aresample::Stop() {
  runner_.Stop();
  return 0;
}
