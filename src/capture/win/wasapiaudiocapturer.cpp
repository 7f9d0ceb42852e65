#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiaudiocapturer.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include "capture/captureclock.h"
#include "capture/sampledelivery.h"
#include "capture/win/sampleconverter.h"
#include "capture/win/streamclock.h"
#include "capture/win/wasapiendpoint.h"
#include "capture/win/wasapinotify.h"
#include "core/avchannels.h"
#include "core/avptr.h"

namespace {

// The capture thread looks at the device, the clock and the stop and
// restart requests at least this often.
const DWORD kWaitMs = 10;
// Device time and sample count may differ by this much before the timeline
// is corrected (with silence, or by dropping samples already covered).
const int64_t kToleranceUs = 30000;
// Longer gaps become a jump in pts instead of silence.
const int64_t kMaxFillUs = 1000000;
// Silence is handed out for the time that lies this far in the past and
// still has no samples: generous while a stream is open (its packets may
// come late and in bursts), short while there is no device.
const int64_t kStreamLagUs = 200000;
const int64_t kIdleLagUs = 30000;
// A device that is gone, or could not be opened, is looked for this often.
const int64_t kReopenUs = 1000000;
// An open stream that has handed over nothing for this long counts as lost
// (a capture stream delivers all the time, silence included, and loopback
// too while the silent stream plays): some drivers end a stream without
// reporting the device invalidated.
const int64_t kStallUs = 3000000;
// Restarts after default-device changes are at least this far apart.
const uint64_t kRestartIntervalMs = 300;

// The time a QueryPerformanceCounter stamp in 100 ns units stands for on
// CaptureClockNow()'s clock; -1 for a stamp that cannot be true.
int64_t QpcToRelativeTime(uint64_t qpc100ns) {
  LARGE_INTEGER counter;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&counter);
  const int64_t now = CaptureClockNow();
  QueryPerformanceFrequency(&frequency);
  const int64_t ticks = counter.QuadPart;
  const int64_t perSecond = frequency.QuadPart;
  const int64_t counterUs = ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
  return CounterStampToTime(qpc100ns, counterUs, now);
}

}  // namespace

struct WASAPIAudioCapturer::Session {
  Session(AudioCapturer& owner, const AVChannelLayout& layout)
      : delivery(owner, layout, kToleranceUs, kMaxFillUs) {}

  SampleDelivery delivery;
  SampleConverter converter;
  int deviceRate = 0;
  StreamClock clock{48000};  // of the open stream
  int64_t reopenAt = 0;       // no device: the next attempt to open one
  int64_t openedAt = 0;       // a device was opened and has not delivered yet
  int64_t lastPacketAt = 0;   // the open stream's last packet, or its opening
  bool lossLogged = false;
  bool badStampLogged = false;
};

WASAPIAudioCapturer::WASAPIAudioCapturer() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD error = GetLastError();
  comInitialized_ = result == S_OK || result == S_FALSE;
  // A thread that already has COM in the other model can use it as it is.
  comUsable_ = comInitialized_ || result == RPC_E_CHANGED_MODE;
  // The result tells; the thread's last error is not COM's (it may be left
  // from any earlier call).
  if (!comUsable_) LOG(ERROR) << "Init com failed";
  if (comUsable_) {
    LOG(INFO) << "WASAPIAudioCapturer result is " << static_cast<long>(result) << ",err is " << error;
  } else {
    LOG(ERROR) << "WASAPIAudioCapturer result is " << static_cast<long>(result) << ",err is " << error;
  }
  comThread_ = GetCurrentThreadId();
  stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  restartEvent_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  av_channel_layout_default(&layout_, channels);
}

WASAPIAudioCapturer::~WASAPIAudioCapturer() {
  Stop();
  ReleaseDevice();
  stopEvent_.reset();
  restartEvent_.reset();
  av_channel_layout_uninit(&layout_);
  // COM is undone on the thread that set it up, and only there.
  if (comInitialized_ && GetCurrentThreadId() == comThread_) CoUninitialize();
}

bool WASAPIAudioCapturer::Init(const std::string& name, const std::string& id, bool input) {
  if (!comUsable_) {
    LOG(ERROR) << "com doesn't init";
    return false;
  }
  if (initialized) {
    LOG(ERROR) << "init has finished";
    return true;
  }
  if (name.empty() || id.empty()) {
    LOG(ERROR) << "device is emtpy";
    return false;
  }
  // A capture thread ended by a Stop from its own callback may still be
  // letting go of the device it used.
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
  deviceName = name;
  deviceId = id;
  isInput = input;
  useDefaultDevice_ = true;
  OpenDevice();  // a device that cannot be opened shows up as Start refusing
  return true;
}

int WASAPIAudioCapturer::OpenDevice() {
  restartPending_ = false;
  if (!enumerator_) {
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  IID_PPV_ARGS(enumerator_.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
      LOG(ERROR) << "CoCreateInstance failed";
      LOG(ERROR) << "wasapi initialize failed";
      return -1;
    }
  }
  RegisterNotifications();
  auto opened = std::make_unique<WasapiEndpoint>();
  WasapiEndpoint::Options options;
  options.isInput = isInput;
  if (opened->Open(options) != 0) return -1;
  ApplyMixFormat(opened->Format());
  endpoint_ = std::move(opened);
  initialized = true;
  return 0;
}

void WASAPIAudioCapturer::RegisterNotifications() {
  UnregisterNotifications();
  notifier_.Attach(new WASAPINotify(this));  // its first reference
  if (FAILED(enumerator_->RegisterEndpointNotificationCallback(notifier_.Get()))) {
    LOG(ERROR) << "WASAPI: default device changes will not be followed";
  }
}

void WASAPIAudioCapturer::UnregisterNotifications() {
  if (!notifier_) return;
  notifier_->Detach();
  if (enumerator_) enumerator_->UnregisterEndpointNotificationCallback(notifier_.Get());
  notifier_.Reset();
}

void WASAPIAudioCapturer::ReleaseDevice() {
  UnregisterNotifications();
  endpoint_.reset();
  enumerator_.Reset();
}

void WASAPIAudioCapturer::ApplyMixFormat(const WasapiSampleFormat& format) {
  captureFormat_ = format;
  captureFormat_.format = AV_SAMPLE_FMT_FLT;  // whatever the device has, float goes out
  captureFormat_.bitsPerSample = 32;
  captureFormat_.byteRate = format.rate * format.channels * 4;
  sampleRate = captureFormat_.rate;
  channels = captureFormat_.channels;
  channelLayout = static_cast<int64_t>(captureFormat_.layout);
  sampleFormat = AV_SAMPLE_FMT_FLT;
  av_channel_layout_uninit(&layout_);
  av_channel_layout_from_mask(&layout_, captureFormat_.layout);
  LOG(INFO) << "CAPTURER sr is " << sampleRate << ",number is " << channels << ",channel out is "
            << static_cast<uint64_t>(channelLayout);
}

bool WASAPIAudioCapturer::BeginCapture() {
  if (!endpoint_) {
    LOG(ERROR) << "audio record doesn't init";
    return false;
  }
  if (endpoint_->Start() != 0) return false;
  ResetEvent(stopEvent_.get());
  return true;
}

void WASAPIAudioCapturer::WakeCaptureThread() {
  if (stopEvent_) SetEvent(stopEvent_.get());
}

void WASAPIAudioCapturer::EndCapture() { ReleaseDevice(); }

AVRational WASAPIAudioCapturer::GetTimeBase() { return AVRational{1, 1000000}; }

void WASAPIAudioCapturer::SetDefaultDevice(EDataFlow flow, ERole role) {
  LOG(INFO) << "SetDefaultDevice";
  const bool mine = isInput ? (flow == eCapture && role == eConsole) : (flow == eRender && role == eConsole);
  if (!mine) return;
  LOG(INFO) << "WASAPI: Default device changed " << (isInput ? "input" : "output");
  if (GetTickCount64() - lastResetTick_ < kRestartIntervalMs) {
    // Not ignored: the capture thread moves when the interval is over, so
    // it ends on the latest default.
    LOG(INFO) << "reset device duration is shortter than 300";
  }
  restartPending_ = true;
  if (restartEvent_) SetEvent(restartEvent_.get());
}

void WASAPIAudioCapturer::CaptureLoop() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Session session(*this, layout_);
  if (!session.delivery.Ok()) {
    LOG(ERROR) << "WASAPI: av_frame_alloc failed";
    running = false;
  }
  if (endpoint_ && !session.converter.Open(endpoint_->Format(), captureFormat_)) DropDevice(session);
  if (endpoint_) session.deviceRate = endpoint_->Format().rate;
  session.clock = StreamClock(session.deviceRate);
  session.lastPacketAt = CaptureClockNow();

  while (running) {
    HANDLE handles[3] = {stopEvent_.get(), restartEvent_.get(), endpoint_ ? endpoint_->CaptureEvent() : nullptr};
    const DWORD count = endpoint_ ? 3 : 2;
    if (WaitForMultipleObjects(count, handles, FALSE, kWaitMs) == WAIT_OBJECT_0 || !running) break;
    if (endpoint_ && DrainPackets(session) != 0 && running) {
      LOG(ERROR) << "DoRecord failed";
      DropDevice(session);
    } else if (endpoint_ && CaptureClockNow() - session.lastPacketAt > kStallUs) {
      LOG(ERROR) << "WASAPI: the device has delivered nothing for " << kStallUs / 1000000 << " s";
      DropDevice(session);
    }
    ServiceDevice(session, CaptureClockNow());
    PadSilence(session, CaptureClockNow());
  }
  // The device goes with the thread that used it last.
  endpoint_.reset();
  if (com == S_OK || com == S_FALSE) CoUninitialize();
}

void WASAPIAudioCapturer::DropDevice(Session& session) {
  if (!session.lossLogged) LOG(ERROR) << "WASAPI: lost the device, the source stays silent until it is back";
  session.lossLogged = true;
  endpoint_.reset();
  session.reopenAt = CaptureClockNow() + kReopenUs;
}

void WASAPIAudioCapturer::ServiceDevice(Session& session, int64_t now) {
  if (restartPending_ && GetTickCount64() - lastResetTick_ >= kRestartIntervalMs && restartPending_.exchange(false)) {
    lastResetTick_ = GetTickCount64();
    RestartCapture(session);
    return;
  }
  if (!endpoint_ && now >= session.reopenAt) {
    // Quiet: a missing device would otherwise log every second.
    if (ReopenDevice(session, true)) {
      LOG(INFO) << "WASAPI: the device is back";
      session.lossLogged = false;
    } else {
      session.reopenAt = now + kReopenUs;
    }
  }
}

void WASAPIAudioCapturer::RestartCapture(Session& session) {
  LOG(INFO) << "restart to capture audio";
  if (endpoint_) {
    DrainPackets(session);  // keep what the old device captured
    endpoint_.reset();
  }
  if (ReopenDevice(session, false)) {
    ++restarts;
    session.lossLogged = false;
    LOG(INFO) << "restart to capture audio successfully";
  } else {
    session.lossLogged = true;
    session.reopenAt = CaptureClockNow() + kReopenUs;
  }
}

bool WASAPIAudioCapturer::ReopenDevice(Session& session, bool quiet) {
  auto opened = std::make_unique<WasapiEndpoint>();
  WasapiEndpoint::Options options;
  options.isInput = isInput;
  options.quiet = quiet;
  if (opened->Open(options) != 0) return false;
  if (!session.converter.Open(opened->Format(), captureFormat_)) return false;
  if (opened->Start() != 0) return false;
  endpoint_ = std::move(opened);
  session.deviceRate = endpoint_->Format().rate;
  session.clock = StreamClock(session.deviceRate);
  session.openedAt = CaptureClockNow();
  session.lastPacketAt = session.openedAt;
  return true;
}

int WASAPIAudioCapturer::DrainPackets(Session& session) {
  IAudioCaptureClient* client = endpoint_->Capture();
  while (running) {
    UINT32 packetFrames = 0;
    HRESULT hr = client->GetNextPacketSize(&packetFrames);
    if (FAILED(hr)) {
      if (hr != AUDCLNT_E_DEVICE_INVALIDATED) LOG(ERROR) << "GetNextPacketSize failed: " << static_cast<long>(hr);
      return -1;
    }
    if (packetFrames == 0) return 0;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 devicePosition = 0;
    UINT64 qpcPosition = 0;
    hr = client->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition);
    if (FAILED(hr)) {
      if (hr != AUDCLNT_E_DEVICE_INVALIDATED) LOG(ERROR) << "GetBuffer failed:" << static_cast<long>(hr);
      return -1;
    }
    if (hr == AUDCLNT_S_BUFFER_EMPTY || frames == 0) return 0;
    session.lastPacketAt = CaptureClockNow();
    if (session.openedAt != 0) {
      LOG(INFO) << "WASAPI: the device delivers, " << (CaptureClockNow() - session.openedAt) / 1000
                << " ms after it was opened";
      session.openedAt = 0;
    }
    const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    if (!silent && data == nullptr) LOG(ERROR) << "buffer invalid is";
    const int64_t now = CaptureClockNow();
    int64_t stamp = -1;
    if ((flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) == 0 && qpcPosition != 0) {
      stamp = QpcToRelativeTime(qpcPosition);
      if (stamp < 0 && !session.badStampLogged) {
        LOG(WARNING) << "WASAPI: the device's time stamps are wrong (" << qpcPosition
                     << "), packets are timed by their arrival";
        session.badStampLogged = true;
      }
    }
    // A packet read now ends about now.
    if (stamp < 0) stamp = now - int64_t{frames} * 1000000 / std::max(session.deviceRate, 1);
    DeliverPacket(session, silent ? nullptr : data, static_cast<int>(frames),
                  session.clock.Place(stamp, devicePosition, now));
    client->ReleaseBuffer(frames);
  }
  return 0;
}

// Frames the device lost (a glitch: its position jumps, the packet is
// flagged as a discontinuity) show as a later measured time, so the
// timeline puts silence in their place.
void WASAPIAudioCapturer::DeliverPacket(Session& session, const uint8_t* data, int frames, int64_t measuredPts) {
  const int64_t deviceRate = std::max(session.deviceRate, 1);
  const uint8_t* samples = nullptr;
  int64_t count = 0;
  if (data != nullptr) {
    count = session.converter.Convert(data, frames, &samples);
    if (count < 0) return;
  } else {
    count = int64_t{frames} * sampleRate / deviceRate;  // the packet's time passed in silence
  }
  if (count <= 0) return;
  session.delivery.Packet(samples, count, measuredPts);
}

void WASAPIAudioCapturer::PadSilence(Session& session, int64_t now) {
  const int64_t until = now - (endpoint_ ? kStreamLagUs : kIdleLagUs);
  session.delivery.PadTo(until, startTime_);
}

