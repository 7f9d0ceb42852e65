// quillon-record: the headless recorder, for scripts, tests and benchmarks.
// Records the desktop with the same engine and settings as the program;
// A stop request (Ctrl+C, SIGTERM) finishes the file cleanly.

#include <glog/logging.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/soundtracknames.h"
#include "app/uilanguage.h"
#include "capture/capturearea.h"
#include "capture/monitors.h"
#include "capture/screenbackend.h"
#include "capture/windowlist.h"
#include "commandline.h"
#include "core/appsettings.h"
#include "core/processusage.h"
#include "engine/mp4repair.h"
#include "engine/recorder.h"
#include "processcontrol.h"
#include "quillonresources.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Longest sleep of the main loop (a failure wakes it at once).
constexpr int kFailureCheckMs = 100;

// The default code 2 stands for bad options or output, as kUsage promises; failures of the
// recording itself pass their own code.
int Fail(const std::string& message, int code = 2) {
  fprintf(stderr, "quillon-record: %s\n", message.c_str());
  return code;
}

// --repair: exit status 0 finished or nothing to do, 1 being recorded or
// not writable, 2 not ours or unreadable.
int Repair(const std::string& path) {
  const Mp4Repair repair = RepairInterruptedRecording(path);
  switch (repair.result) {
    case Mp4RepairResult::Repaired:
    case Mp4RepairResult::AlreadyFinished:
      printf("%s %s\n", path.c_str(), repair.message.c_str());
      return 0;
    case Mp4RepairResult::InUse:
    case Mp4RepairResult::Failed:
      return Fail(path + " " + repair.message, 1);
    case Mp4RepairResult::NotOurs:
    case Mp4RepairResult::Unreadable:
      break;
  }
  return Fail(path + " " + repair.message, 2);
}

void ApplyOverrides(const CommandLine& line, RecordSettings* settings) {
  if (line.audio) settings->recordAudio = *line.audio;
  if (line.fps) settings->frameRate = *line.fps;
  if (line.resolution) settings->recordResolution = *line.resolution;
  if (line.watermark) settings->watermarkText = *line.watermark;
  if (line.wholeFrames) settings->trackChanges = false;
  if (line.variableFrameRate) settings->variableFrameRate = true;
  if (line.highlightPointer) settings->highlightPointer = true;
  if (line.showClicks) settings->showClicks = true;
  if (line.separateTracks) settings->separateTracks = true;
}

// The rectangle of --region; the encoder needs an even size. 64-bit sums:
// the parts are any 32-bit numbers.
ScreenRect RegionOf(const CommandLine& line) {
  const int64_t right = int64_t(line.regionX) + (line.regionWidth & ~1);
  const int64_t bottom = int64_t(line.regionY) + (line.regionHeight & ~1);
  return ScreenRect{line.regionX, line.regionY, int32_t(std::min<int64_t>(right, INT32_MAX)),
                    int32_t(std::min<int64_t>(bottom, INT32_MAX))};
}

// "1920x1080 at 0,0; 1280x1024 at 1920,0"
std::string DesktopText(const std::vector<MonitorInfo>& monitors) {
  std::string text;
  for (const MonitorInfo& monitor : monitors) {
    if (!text.empty()) text += "; ";
    text += std::to_string(RectWidth(monitor.rect)) + "x" + std::to_string(RectHeight(monitor.rect)) + " at " +
            std::to_string(monitor.rect.left) + "," + std::to_string(monitor.rect.top);
  }
  return text;
}

// Whether the region lies on the monitors; true while a monitor's size is
// not known yet.
bool RegionFits(const CommandLine& line, const std::vector<MonitorInfo>& monitors) {
  std::vector<ScreenRect> areas;
  for (const MonitorInfo& monitor : monitors) {
    if (RectWidth(monitor.rect) <= 0 || RectHeight(monitor.rect) <= 0) return true;
    areas.push_back(monitor.rect);
  }
  return LiesOn(RegionOf(line), areas);
}

std::string RegionRefusal(const CommandLine& line, const std::vector<MonitorInfo>& monitors) {
  return "the region " + std::to_string(line.regionX) + "," + std::to_string(line.regionY) + "," +
         std::to_string(line.regionWidth) + "," + std::to_string(line.regionHeight) +
         " does not lie on the monitors (" + DesktopText(monitors) + ")";
}

// Pause and resume moments, in order: {seconds, pause?}.
std::vector<std::pair<double, bool>> Schedule(const CommandLine& line) {
  std::vector<std::pair<double, bool>> events;
  for (double s : line.pauseAt) events.push_back({s, true});
  for (double s : line.resumeAt) events.push_back({s, false});
  // Pairs sort by time, then by the flag with false first, so at equal times the resume comes
  // before the pause: a pause and a resume both at 5 leave the recording paused.
  std::sort(events.begin(), events.end());
  return events;
}

void PrintStats(const RecorderStats& stats, const std::string& output) {
  printf(
      "{\"output\":\"%s\",\"frames_captured\":%llu,\"frames_encoded\":%llu,\"frames_dropped\":%llu,"
      "\"frames_skipped\":%llu,\"frames_merged\":%llu,\"frames_unchanged\":%llu,\"frames_repeated\":%llu,"
      "\"audio_samples_captured\":%llu,\"audio_samples_encoded\":%llu,"
      "\"silence_samples_inserted\":%llu,\"cpu_seconds\":%.3f,\"peak_rss_kb\":%ld}\n",
      output.c_str(), (unsigned long long)stats.framesCaptured,
      (unsigned long long)stats.muxer.videoFramesEncoded, (unsigned long long)stats.muxer.videoFramesDropped,
      (unsigned long long)stats.framesSkipped, (unsigned long long)stats.muxer.videoFramesMerged,
      (unsigned long long)stats.muxer.videoFramesUnchanged, (unsigned long long)stats.muxer.videoFramesRepeated,
      (unsigned long long)stats.audioSamplesCaptured,
      (unsigned long long)stats.muxer.audioSamplesEncoded,
      (unsigned long long)stats.muxer.silenceSamplesInserted, CpuSeconds(), PeakRssKb());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& argument : arguments) utf8Argv.push_back(argument.data());
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(int(utf8Argv.size()), utf8Argv.data(), &line, &error)) {
    fprintf(stderr, "quillon-record: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (line.help) {
    fputs(kUsage, stdout);
    return 0;
  }

  FLAGS_logtostderr = true;
  FLAGS_minloglevel = line.verbose ? google::GLOG_INFO : google::GLOG_ERROR;
  google::InitGoogleLogging(argv[0]);
  av_log_set_level(line.verbose ? AV_LOG_INFO : AV_LOG_QUIET);

  if (!line.repair.empty()) return Repair(line.repair);

  StartPlatformServices();
  CatchStopRequests();

  const QFileInfo output(QString::fromStdString(line.output));
  const QFileInfo folder(output.absolutePath());
  const std::string refusal = OutputRefusal(line.output, line.overwrite);
  if (!refusal.empty()) return Fail(refusal);
  if (!folder.isDir() || !folder.isWritable()) {
    return Fail("cannot write into " + folder.absoluteFilePath().toStdString());
  }
  if (!SetScreenBackend(static_cast<ScreenBackend>(line.backend))) {
    return Fail("this system has no such screen backend");
  }
  const std::vector<MonitorInfo> monitors = EnumMonitors();
  if (monitors.empty()) return Fail(NoMonitorReason());
  if (line.monitor >= int(monitors.size())) {
    return Fail("no monitor " + std::to_string(line.monitor) + " (there are " + std::to_string(monitors.size()) + ")");
  }
  // A portal's monitor has no size before its cast is open: then the
  // recorder's start checks the region.
  if (line.hasRegion && !RegionFits(line, monitors)) return Fail(RegionRefusal(line, monitors));

#ifndef _WIN32
  // No window is shown; Windows' offscreen platform has no fonts, so there
  // the system's own platform is used.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  if (!AppSettings::Instance().Init()) return Fail("init settings failed", 1);
  RecordSettings settings = RecordSettings::FromStore();
  ApplyOverrides(line, &settings);
  // Fonts (Qt's GUI part, fontconfig) only for a watermark: without one the
  // recording does without their memory.
  std::unique_ptr<QCoreApplication> app;
  if (settings.watermarkText.empty()) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  // The separate sound tracks are named in the program's language (the
  // translations need the application object).
  InitQuillonResources();
  InstallUiTranslations(UiLanguageIsChinese(AppSettings::Instance().GetUiLanguage()));
  settings.trackNames = TranslatedSoundTrackNames();

  RecordOptions options;
  options.outputPath = output.absoluteFilePath().toStdString();
  options.overwrite = line.overwrite;
  // Without pauses the duration is the file's length, to the frame.
  if (line.pauseAt.empty() && line.resumeAt.empty()) options.lengthSeconds = line.duration;
  if (line.monitor >= 0) options.monitor = monitors[line.monitor].handle;
  if (line.hasRegion) {
    options.mode = Region;
    options.region = RegionOf(line);
  }
  if (line.windowTitle) {
    options.mode = WindowCapture;
    options.window = FindWindowByTitle(*line.windowTitle);
    if (options.window.IsNull()) return Fail("no top-level window's title contains \"" + *line.windowTitle + "\"");
  }
  if (line.window != 0) {
    options.mode = WindowCapture;
    options.window.id = line.window;
  }

  Recorder recorder;
  recorder.Init();
  std::atomic<bool> failed{false};
  recorder.SetFailureCallback([&failed](RecordFailure) {
    failed = true;
    WakeStopWait();
  });
  if (!recorder.Start(options, settings)) {
    recorder.Stop();
    if (recorder.LastFailure() == RecordFailure::Cancelled) {
      return Fail("the recording did not start: the user declined to share the screen", 4);
    }
    if (recorder.LastFailure() == RecordFailure::RegionOffScreen) return Fail(RegionRefusal(line, EnumMonitors()));
    if (recorder.LastFailure() == RecordFailure::WindowCapture) {
      return Fail("the recording did not start: the window cannot be recorded (it is gone, or this desktop cannot "
                  "record windows; --verbose tells more)",
                  1);
    }
    // Another recorder took the name since it was checked.
    if (recorder.LastFailure() == RecordFailure::OutputExists) {
      return Fail("output exists already (--overwrite replaces it): " + line.output);
    }
    return Fail(std::string("the recording did not start: ") + RecordFailureText(recorder.LastFailure()) +
                    " (--verbose tells more)",
                1);
  }

  // Told, and recorded without.
  const std::string missing = MissingSoundText(recorder.Missing(), settings.recordAudio);
  if (!missing.empty()) fprintf(stderr, "quillon-record: %s\n", missing.c_str());

  const auto start = std::chrono::steady_clock::now();
  const auto events = Schedule(line);
  size_t next = 0;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (; next < events.size() && events[next].first <= elapsed; ++next) {
      events[next].second ? recorder.Pause() : recorder.Resume();
    }
    if (line.duration > 0 && elapsed >= line.duration) break;
    if (failed) break;
    // Asleep until the next pause or resume, the end of the duration, a
    // signal or a failure (which wakes it; kFailureCheckMs is the longest
    // sleep all the same).
    double until = elapsed + kFailureCheckMs / 1000.0;
    if (next < events.size()) until = std::min(until, events[next].first);
    if (line.duration > 0) until = std::min(until, line.duration);
    const int waitMs = std::clamp(static_cast<int>(std::ceil((until - elapsed) * 1000.0)), 1, kFailureCheckMs);
    if (WaitForStopRequest(waitMs)) break;
  }
  recorder.Stop();
  ReportStopped();
  if (line.stats) PrintStats(recorder.Stats(), options.outputPath);
  const RecordFailure failure = recorder.LastFailure();
  // A file without a picture would not play: the recorder left none.
  if (recorder.NothingRecorded()) {
    if (failure != RecordFailure::None) {
      return Fail(std::string("the recording ended early: ") + RecordFailureText(failure) +
                      ", before anything was recorded: no file is left",
                  3);
    }
    return Fail("stopped before anything was recorded: no file is left", 1);
  }
  if (failure == RecordFailure::FolderRemoved || failure == RecordFailure::FileRemoved) {
    return Fail(std::string("the recording ended early: ") + RecordFailureText(failure) + ", and the file with it",
                3);
  }
  if (failure != RecordFailure::None) {
    return Fail(std::string("the recording ended early: ") + RecordFailureText(failure) +
                    "; the file holds what came before",
                3);
  }
  return 0;
}
