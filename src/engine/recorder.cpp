/*
 * Builds a recording out of options and settings and hands the running of it to the muxer. Init
 * must come first, because it creates the muxer that Start needs. Start opens the picture source,
 * then the sound sources, and gives the muxer raw pointers to them while the Recorder keeps
 * ownership. Stop carries the figures and the failure over from the muxer before it is destroyed,
 * so that Stats and LastFailure still answer afterwards.
 */
#include "engine/recorder.h"

#include <glog/logging.h>

#include <climits>
#include <cmath>
#include <vector>

#include "capture/audiocapturer.h"
#include "capture/audiodevices.h"
#include "capture/capturearea.h"
#include "capture/capturerfactory.h"
#include "capture/displaymode.h"
#include "capture/monitors.h"
#include "capture/windowcapturerinterface.h"
#include "core/appsettings.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

// The full picture of the recorded monitor: its own size, which on a
// desktop of unequal monitors is not the primary one's. Even, for the
// encoder.
ScreenRect NativeSize(MonitorHandle monitor) {
  // Stays the answer when no listed monitor has this handle.
  ScreenRect size = DisplayModeRect();
  for (const MonitorInfo& info : EnumMonitors()) {
    if (info.handle != monitor) continue;
    // Clearing the lowest bit rounds down to even: 1367 x 769 becomes 1366 x 768.
    size = ScreenRect{0, 0, RectWidth(info.rect) & ~1, RectHeight(info.rect) & ~1};
    break;
  }
  return size;
}

// A region keeps its own size whatever the resolution setting says, and a setting without a case
// of its own gives 1920 x 1080. Window mode is not told apart here; Start replaces the result for
// it.
void OutputSize(const RecordOptions& options, unsigned resolution, int* width, int* height) {
  if (options.mode == Region) {
    *width = RectWidth(options.region);
    *height = RectHeight(options.region);
    return;
  }
  switch (resolution) {
    case Native: {
      const ScreenRect size = NativeSize(options.monitor);
      *width = RectWidth(size);
      *height = RectHeight(size);
      break;
    }
    case P720:
      *width = 1280;
      *height = 720;
      break;
    case P480:
      *width = 720;
      *height = 480;
      break;
    default:
      *width = 1920;
      *height = 1080;
      break;
  }
}

// Whether the region lies on the monitors whose size is known (a portal's
// monitor has its size once its cast is open); true when none is known.
bool RegionOnMonitors(const ScreenRect& region) {
  std::vector<ScreenRect> known;
  for (const MonitorInfo& info : EnumMonitors()) {
    if (RectWidth(info.rect) > 0 && RectHeight(info.rect) > 0) known.push_back(info.rect);
  }
  return known.empty() || LiesOn(region, known);
}

std::unique_ptr<AudioCapturer> OpenSource(bool wanted, bool isInput) {
  if (!wanted) return nullptr;
  std::string id;
  std::string name;
  const int found = isInput ? GetDefaultMicrophone(id, name) : GetDefaultSpeaker(id, name);
  if (found != 0 || id.empty() || name.empty()) return nullptr;
  std::unique_ptr<AudioCapturer> source = CreateAudioCapturer();
  // A source that could not be opened at all would never deliver: in a mix
  // it would hold back the other source's sound too. The recording goes on
  // without it. (WASAPI's Init succeeds even when its device did not open:
  // `initialized` tells.)
  if (!source->Init(name, id, isInput) || !source->initialized) {
    LOG(ERROR) << (isInput ? "microphone" : "system sound") << " cannot be opened, recording without it";
    return nullptr;
  }
  return source;
}

}  // namespace

AVRational RecordFrameRate(double fps) {
  // Written as a negation so that NaN, for which every comparison is false, also gets the default
  // rate.
  if (!(fps > 0) || fps > AppSettings::kMaxFrameRate) fps = AppSettings::kDefaultFrameRate;
  const double whole = std::round(fps);
  if (std::fabs(fps - whole) < 1e-6) return AVRational{static_cast<int>(whole), 1};
  // NTSC rates are a whole rate divided by 1.001. For 29.97 the product is 29.99997, within 0.002
  // of 30, which gives 30000/1001.
  const double ntsc = std::round(fps * 1.001);
  if (std::fabs(fps * 1.001 - ntsc) < 0.002) return AVRational{static_cast<int>(ntsc) * 1000, 1001};
  // For example 12.5 is neither whole nor NTSC: it becomes 12500/1000, reduced to 25/2.
  AVRational rate{static_cast<int>(std::lround(fps * 1000)), 1000};
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT_MAX);
  return rate;
}

RecordSettings RecordSettings::FromStore() {
  AppSettings& store = AppSettings::Instance();
  RecordSettings settings;
  settings.frameRate = store.GetVideoFrameRate();
  settings.variableFrameRate = store.GetVariableFrameRate();
  settings.recordMouse = store.GetRecordMouse();
  settings.highlightPointer = store.GetHighlightPointer();
  settings.showClicks = store.GetShowClicks();
  settings.recordAudio = store.GetRecordAudio();
  settings.recordResolution = store.GetRecordResolution();
  settings.audioFrequency = store.GetAudioFrequency();
  settings.audioBitrate = store.GetAudioBitrate();
  settings.separateTracks = store.GetSeparateTracks();
  settings.watermarkText = store.GetWatermarkText().toStdString();
  const QFont font = store.GetWatermarkFont();
  // A default-constructed font stands for no choice, and the setting then stays empty.
  if (font != QFont()) settings.watermarkFont = font.toString().toStdString();
  const QColor color = store.GetWatermarkColor();
  if (color.isValid()) settings.watermarkColor = color.name().toStdString();
  return settings;
}

Recorder::Recorder() = default;

// Defaulted here and not in the header, which only forward-declares the capturer classes:
// unique_ptr needs the complete type to delete one.
Recorder::~Recorder() = default;

bool Recorder::Init() {
  muxer_ = std::make_unique<FfmpegMuxer>();
  return true;
}

bool Recorder::Start(const RecordOptions& options) { return Start(options, RecordSettings::FromStore()); }

bool Recorder::Start(const RecordOptions& requested, const RecordSettings& settings) {
  LOG(INFO) << "Start to record";
  // The encoder takes even sizes only: an odd region loses its last column
  // or row instead of failing the recording.
  RecordOptions options = requested;
  if (options.mode == Region) {
    // The top left corner stays and the far edges move in: left 100 and right 901 (width 801) give
    // right 900.
    options.region.right = options.region.left + (RectWidth(options.region) & ~1);
    options.region.bottom = options.region.top + (RectHeight(options.region) & ~1);
  }
  const bool window = options.mode == WindowCapture;
  screen_ = window ? CreateWindowCapturer() : CreateScreenCapturer(options.monitor);
  if (!screen_) {
    LOG(ERROR) << "this desktop cannot record a window";
    failure_ = RecordFailure::WindowCapture;
    return false;
  }
  CaptureParams params;
  params.mode = window ? WindowCapture : options.mode == Region ? Region : FullScreen;
  params.window = options.window;
  params.recordMouse = settings.recordMouse;
  params.highlightPointer = settings.highlightPointer;
  params.showClicks = settings.showClicks;
  params.trackChanges = settings.trackChanges;
  // Capture runs at the rate the file declares.
  const AVRational frameRate = RecordFrameRate(settings.frameRate);
  params.frameRate = av_q2d(frameRate);
  params.monitor = options.monitor;
  params.region = options.region;
  // Has to run before the region check below: a portal's monitor has no size until its cast is
  // open, and RegionOnMonitors accepts every region while no size is known.
  if (!screen_->Init(params)) {
    LOG(ERROR) << (window ? "window capturer inits failed" : "screen capturer inits failed");
    // A cancelled Init is told apart first, for windows and screens alike, so that it is not
    // reported as a capture failure.
    failure_ = screen_->initCancelled ? RecordFailure::Cancelled
               : window               ? RecordFailure::WindowCapture
                                      : RecordFailure::ScreenCapture;
    return false;
  }
  // Before anything the size of the region would make is allocated.
  if (options.mode == Region && !RegionOnMonitors(options.region)) {
    LOG(ERROR) << "the region " << options.region.left << "," << options.region.top << " to "
               << options.region.right << "," << options.region.bottom << " does not lie on the monitors";
    failure_ = RecordFailure::RegionOffScreen;
    return false;
  }

  const unsigned audio = settings.recordAudio;
  const bool wantsSystemSound = audio == SystemSound || audio == MicrophoneAndSystemSound;
  const bool wantsMicrophone = audio == Microphone || audio == MicrophoneAndSystemSound;
  systemSound_ = OpenSource(wantsSystemSound, false);
  microphone_ = OpenSource(wantsMicrophone, true);
  // Only a source that was wanted counts as missing; one left out by the settings does not.
  missing_.systemSound = wantsSystemSound && !systemSound_;
  missing_.microphone = wantsMicrophone && !microphone_;
  if (missing_.Any()) LOG(ERROR) << MissingSoundText(missing_, audio);
  std::vector<AudioCapturer*> sources;
  // System sound comes before the microphone when both are open. With one source missing the other
  // stands at index 0, and the list may be empty.
  if (systemSound_) sources.push_back(systemSound_.get());
  if (microphone_) sources.push_back(microphone_.get());

  MuxerParams muxerParams;
  muxerParams.frameRate = frameRate;
  muxerParams.variableFrameRate = settings.variableFrameRate;
  // Seconds to microseconds: 2.5 becomes 2500000. Zero or less leaves the muxer's default length
  // in place.
  if (options.lengthSeconds > 0) muxerParams.length = std::llround(options.lengthSeconds * 1e6);
  OutputSize(options, settings.recordResolution, &muxerParams.outputWidth, &muxerParams.outputHeight);
  // A window is recorded at the size it has at the start (even, for the
  // encoder); the capturer keeps its pictures at that size.
  if (window) {
    muxerParams.outputWidth = RectWidth(screen_->captureRect) & ~1;
    muxerParams.outputHeight = RectHeight(screen_->captureRect) & ~1;
  }
  muxerParams.quality = 100;
  muxerParams.channels = 2;
  muxerParams.sampleRate = static_cast<int>(settings.audioFrequency);
  muxerParams.sampleFormat = AV_SAMPLE_FMT_FLTP;
  // The setting is in kbit/s, the muxer takes bit/s: 128 becomes 128000.
  muxerParams.audioBitRate = static_cast<int>(settings.audioBitrate * 1000);
  muxerParams.separateTracks = settings.separateTracks;
  muxerParams.trackNames = settings.trackNames;
  muxerParams.watermark.text = settings.watermarkText;
  muxerParams.watermark.font = settings.watermarkFont;
  muxerParams.watermark.color = settings.watermarkColor;
  muxerParams.overwrite = options.overwrite;

  // Null when Init was not called or Stop has already run; failure_ is then left as it was.
  if (!muxer_) return false;
  // Passed on before the muxer starts, since a failure can come from the recording's threads as
  // soon as they run. A callback set on the Recorder later does not reach this muxer.
  muxer_->SetFailureCallback(failureCallback_);
  muxer_->Init(options.outputPath, screen_.get(), sources.data(), static_cast<int>(sources.size()),
               muxerParams);
  if (muxer_->Start() == 0) return true;
  failure_ = muxer_->Failure();
  // When the muxer gives no reason, the output file is named, so that LastFailure does not answer
  // None after a failed start.
  if (failure_ == RecordFailure::None) failure_ = RecordFailure::OutputFile;
  return false;
}

void Recorder::Pause() {
  if (muxer_) muxer_->Pause();
}

void Recorder::Resume() {
  if (muxer_) muxer_->Resume();
}

bool Recorder::IsPaused() { return muxer_ && muxer_->IsPaused(); }

bool Recorder::IsActive() { return muxer_ && muxer_->IsActive(); }

bool Recorder::Stop() {
  if (muxer_) muxer_->Stop();
  // Taken after the muxer has stopped, so the figures are final, and before the resets below:
  // Stats needs the muxer and the capturers to add them up.
  finalStats_ = Stats();
  failure_ = LastFailure();
  if (muxer_) nothingRecorded_ = muxer_->NothingRecorded();
  // Goes before the capturers because it was given raw pointers to them.
  muxer_.reset();
  screen_.reset();
  systemSound_.reset();
  microphone_.reset();
  return true;
}

RecordFailure Recorder::LastFailure() const {
  // A reason already kept wins over the muxer's. Stop relies on this: it stores the answer in
  // failure_, and a second Stop finds the same reason with the muxer gone.
  if (failure_ != RecordFailure::None || !muxer_) return failure_;
  return muxer_->Failure();
}

void Recorder::SetFailureCallback(std::function<void(RecordFailure)> callback) {
  failureCallback_ = std::move(callback);
}

RecorderStats Recorder::Stats() const {
  // Without a muxer these are the figures Stop kept, or zeros before Init.
  if (!muxer_) return finalStats_;
  RecorderStats stats;
  stats.muxer = muxer_->Stats();
  if (screen_) {
    stats.framesCaptured = screen_->framesDelivered;
    stats.framesSkipped = screen_->framesSkipped;
  }
  // Sources that are not open are null and skipped; the others are summed, so 5000 and 3000
  // samples count as 8000.
  for (const auto* source : {systemSound_.get(), microphone_.get()}) {
    if (source) stats.audioSamplesCaptured += source->samplesDelivered;
  }
  return stats;
}
