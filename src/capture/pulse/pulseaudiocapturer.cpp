#include "capture/pulse/pulseaudiocapturer.h"

#include <glog/logging.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include "capture/captureclock.h"
#include "capture/pulse/pulseconnection.h"
#include "capture/pulse/pulsedefaultwatcher.h"
#include "capture/pulse/pulseinfo.h"
#include "capture/pulse/pulserecordstream.h"
#include "capture/sampledelivery.h"
#include "core/avchannels.h"
#include "core/avptr.h"

namespace {

const int kConnectTimeoutMs = 2000;
// Without a server (it went away, or was never there) the source stays
// silent and looks for one again this often.
const int64_t kReconnectUs = 1000000;
const int kQueryTimeoutMs = 1000;
// Size of the fragments the server hands over, and the longest the thread
// sleeps between two looks at the stream and the clock. 20 ms (below the
// timeline's tolerance) rather than 10: half the wake-ups of this thread
// and of the sound path behind it, about a twentieth of a recording's CPU
// on desktop content.
const int64_t kFragmentUs = 20000;
const int64_t kTickUs = 20000;
// Device time and sample count may differ by this much before the timeline
// is corrected (with silence, or by dropping samples already covered).
const int64_t kToleranceUs = 30000;
// Longer gaps become a jump in pts instead of silence.
const int64_t kMaxFillUs = 1000000;
// Silence is delivered for the time that is this far in the past and still
// has no samples: generous while a stream is expected to deliver (its data
// arrives in bursts and late), short when there is none.
const int64_t kStreamLagUs = 200000;
const int64_t kIdleLagUs = 30000;

}  // namespace

struct PulseAudioCapturer::Session {
  Session(AudioCapturer& owner, const AVChannelLayout& layout)
      : delivery(owner, layout, kToleranceUs, kMaxFillUs) {}

  int64_t connectDeadline = 0;
  bool attached = false;  // connected: watcher and stream set up
  bool gaveUp = false;    // no server: silence until the next attempt
  int64_t retryAt = 0;    // the next attempt to connect
  bool missing = false;   // the server's absence has been logged
  std::unique_ptr<PulseDefaultWatcher> watcher;
  PulseRecordStream stream;
  pa_sample_spec sampleFormat{};
  pa_channel_map map{};
  bool streamReady = false;
  bool announceRestart = false;
  int64_t lastDelay = 0;
  SampleDelivery delivery;
};

PulseAudioCapturer::PulseAudioCapturer() { av_channel_layout_default(&layout_, channels); }

PulseAudioCapturer::~PulseAudioCapturer() {
  Stop();
  av_channel_layout_uninit(&layout_);
}

bool PulseAudioCapturer::Init(const std::string& name, const std::string& id, bool input) {
  if (initialized) {
    LOG(ERROR) << "init has finished";
    return true;
  }
  if (name.empty() || id.empty()) {
    LOG(ERROR) << "device is emtpy";
    return false;
  }
  deviceName = name;
  deviceId = id;
  isInput = input;
  PulseConnection probe;
  PulseDeviceInfo info;
  if (probe.Connect(kConnectTimeoutMs) && QuerySource(probe, id, &info, kQueryTimeoutMs)) {
    ApplyFormat(info.rate, info.channels);
  } else {
    LOG(ERROR) << "PULSE: cannot open " << id << ", the source stays silent";
    LOG(ERROR) << "pulse initialize failed";
    ApplyFormat(48000, 2);
  }
  initialized = true;
  return true;
}

void PulseAudioCapturer::ApplyFormat(uint32_t rate, int channelCount) {
  if (rate != 44100 && rate != 48000) {
    // The server converts; the rest of the program expects one of these.
    LOG(ERROR) << "sampling rate is neither 44.1 kHz nor 48 kHz. " << rate;
    rate = 48000;
  }
  if (channelCount < 1 || channelCount > 8) {
    LOG(ERROR) << "Unsupported channels " << channelCount;
    channelCount = 2;
  }
  sampleRate = static_cast<int>(rate);
  channels = channelCount;
  av_channel_layout_uninit(&layout_);
  av_channel_layout_default(&layout_, channels);
  channelLayout = static_cast<int64_t>(layout_.u.mask);
  sampleFormat = AV_SAMPLE_FMT_FLT;
  LOG(INFO) << "CAPTURER sr is " << sampleRate << ",number is " << channels << ",channel out is "
            << static_cast<uint64_t>(channelLayout);
}

bool PulseAudioCapturer::BeginCapture() {
  connection_ = std::make_unique<PulseConnection>();
  return true;
}

void PulseAudioCapturer::WakeCaptureThread() {
  if (connection_) connection_->Wakeup();
}

void PulseAudioCapturer::EndCapture() { connection_.reset(); }

AVRational PulseAudioCapturer::GetTimeBase() { return AVRational{1, 1000000}; }

void PulseAudioCapturer::CaptureLoop() {
  Session session(*this, layout_);
  session.sampleFormat.format = PA_SAMPLE_FLOAT32LE;
  session.sampleFormat.rate = static_cast<uint32_t>(sampleRate);
  session.sampleFormat.channels = static_cast<uint8_t>(channels);
  if (!PulseChannelMapFor(layout_, &session.map)) {
    pa_channel_map_init_extend(&session.map, session.sampleFormat.channels, PA_CHANNEL_MAP_WAVEEX);
  }
  if (!session.delivery.Ok()) {
    LOG(ERROR) << "PULSE: av_frame_alloc failed";
    return;
  }

  session.connectDeadline = startTime_ + int64_t{kConnectTimeoutMs} * 1000;
  if (!connection_->BeginConnect()) GiveUp(session, startTime_);
  while (running) {
    connection_->Iterate(kTickUs);
    ServiceConnection(session, CaptureClockNow());
    WatchStream(session);
    DrainStream(session, CaptureClockNow());
    PadSilence(session, CaptureClockNow());
  }
  session.stream.Close();
  session.watcher.reset();
  connection_->Disconnect();
}

void PulseAudioCapturer::GiveUp(Session& session, int64_t now) {
  session.stream.Close();
  session.streamReady = false;
  session.watcher.reset();
  session.attached = false;
  connection_->Disconnect();
  session.gaveUp = true;
  session.retryAt = now + kReconnectUs;
}

void PulseAudioCapturer::ServiceConnection(Session& session, int64_t now) {
  if (session.gaveUp) {
    if (now < session.retryAt) return;
    session.gaveUp = false;
    session.connectDeadline = now + int64_t{kConnectTimeoutMs} * 1000;
    if (!connection_->BeginConnect()) GiveUp(session, now);
    return;
  }
  if (session.attached) {
    if (connection_->IsFailed()) {
      LOG(ERROR) << "PULSE: lost the sound server,error is " << connection_->LastError();
      session.missing = true;
      GiveUp(session, now);
    } else if (session.watcher->RestartDue(now)) {
      RestartOnDefault(session);
    }
    return;
  }
  if (connection_->IsReady()) {
    if (session.missing) LOG(INFO) << "PULSE: the sound server is back";
    session.missing = false;
    session.attached = true;
    session.watcher = std::make_unique<PulseDefaultWatcher>(isInput);
    if (!session.watcher->Attach(*connection_)) {
      LOG(ERROR) << "PULSE: default device changes will not be followed";
    }
    OpenStream(session, deviceId);
  } else if (connection_->IsFailed() || now > session.connectDeadline) {
    if (!session.missing) LOG(ERROR) << "PULSE: no sound server, the source stays silent";
    session.missing = true;
    GiveUp(session, now);
  }
}

void PulseAudioCapturer::OpenStream(Session& session, const std::string& source) {
  session.streamReady = false;
  const char* name = monitoring ? "Quillon level meter" : "Quillon capture";
  if (!session.stream.Open(connection_->context(), source, session.sampleFormat, session.map, kFragmentUs, name)) {
    LOG(ERROR) << "pulse initialize failed";
  }
}

void PulseAudioCapturer::RestartOnDefault(Session& session) {
  LOG(INFO) << "restart to capture audio";
  const std::string device = session.watcher->CurrentDevice();
  const pa_stream_state_t state = session.stream.State();
  if (!device.empty() && device == session.stream.source() &&
      (state == PA_STREAM_READY || state == PA_STREAM_CREATING)) {
    LOG(INFO) << "PULSE: already capturing " << device;
    return;
  }
  DrainStream(session, CaptureClockNow());  // keep what the old device captured
  session.stream.Close();
  session.streamReady = false;
  session.announceRestart = false;
  if (device.empty()) {
    LOG(ERROR) << "PULSE: no default device, the source stays silent";
    return;
  }
  OpenStream(session, device);
  session.announceRestart = session.stream.IsOpen();
}

void PulseAudioCapturer::WatchStream(Session& session) {
  const pa_stream_state_t state = session.stream.State();
  if (state == PA_STREAM_READY && !session.streamReady) {
    session.streamReady = true;
    LOG(INFO) << "PULSE: capturing " << session.stream.source();
    if (session.announceRestart) LOG(INFO) << "restart to capture audio successfully";
    session.announceRestart = false;
  } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    LOG(ERROR) << "PULSE: capture of " << session.stream.source() << " failed,error is " << connection_->LastError();
    session.stream.Close();
    session.streamReady = false;
    session.announceRestart = false;
  }
}

void PulseAudioCapturer::DrainStream(Session& session, int64_t now) {
  const void* data = nullptr;
  size_t bytes = 0;
  while (running && session.stream.Peek(&data, &bytes)) {
    const int64_t samples = static_cast<int64_t>(bytes) / session.delivery.FrameBytes();
    const int64_t duration = samples * 1000000 / sampleRate;
    int64_t delay = 0;
    int64_t measured = 0;
    if (session.stream.ReadDelay(&delay)) {
      session.lastDelay = delay;
      measured = CaptureClockNow() - delay;
    } else {
      // No timing from the server yet: the fragment has just arrived.
      measured = session.delivery.Timeline().Anchored() ? session.delivery.Timeline().NextPts() : now - duration;
    }
    if (samples > 0) session.delivery.Packet(static_cast<const uint8_t*>(data), samples, measured);
    session.stream.Drop();
  }
}

void PulseAudioCapturer::PadSilence(Session& session, int64_t now) {
  const pa_stream_state_t state = session.stream.State();
  const bool expectData = state == PA_STREAM_READY || state == PA_STREAM_CREATING ||
                          (!session.attached && !session.gaveUp);
  const int64_t lag = expectData ? kStreamLagUs + std::max<int64_t>(session.lastDelay, 0) : kIdleLagUs;
  session.delivery.PadTo(now - lag, startTime_);
}
