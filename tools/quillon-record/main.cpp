// quillon-record: the headless recorder, for scripts, tests and benchmarks.
// Records the desktop with the same engine and settings as the program;
// A stop request (Ctrl+C, SIGTERM) finishes the file cleanly.

#include <glog/logging.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "capture/monitors.h"
#include "capture/screenbackend.h"
#include "commandline.h"
#include "core/appsettings.h"
#include "core/processusage.h"
#include "engine/recorder.h"
#include "processcontrol.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

int Fail(const std::string& message, int code = 2) {
  fprintf(stderr, "quillon-record: %s\n", message.c_str());
  return code;
}

void ApplyOverrides(const CommandLine& line, RecordSettings* settings) {
  if (line.audio) settings->recordAudio = *line.audio;
  if (line.fps) settings->frameRate = *line.fps;
  if (line.resolution) settings->recordResolution = *line.resolution;
  if (line.watermark) settings->watermarkText = *line.watermark;
  if (line.wholeFrames) settings->trackChanges = false;
  if (line.variableFrameRate) settings->variableFrameRate = true;
}

// Pause and resume moments, in order: {seconds, pause?}.
std::vector<std::pair<double, bool>> Schedule(const CommandLine& line) {
  std::vector<std::pair<double, bool>> events;
  for (double s : line.pauseAt) events.push_back({s, true});
  for (double s : line.resumeAt) events.push_back({s, false});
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

  StartPlatformServices();
  CatchStopRequests();

  const QFileInfo output(QString::fromStdString(line.output));
  const QFileInfo folder(output.absolutePath());
  if (output.isDir()) return Fail("output is a folder: " + line.output);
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

#ifndef _WIN32
  // No window is shown; Windows' offscreen platform has no fonts, so there
  // the system's own platform is used.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  QGuiApplication app(argc, argv);  // fonts for the watermark
  if (!AppSettings::Instance().Init()) return Fail("init settings failed", 1);
  RecordSettings settings = RecordSettings::FromStore();
  ApplyOverrides(line, &settings);

  RecordOptions options;
  options.outputPath = output.absoluteFilePath().toStdString();
  // Without pauses the duration is the file's length, to the frame.
  if (line.pauseAt.empty() && line.resumeAt.empty()) options.lengthSeconds = line.duration;
  if (line.monitor >= 0) options.monitor = monitors[line.monitor].handle;
  if (line.hasRegion) {
    options.mode = Region;
    // The encoder needs an even size.
    options.region = ScreenRect{line.regionX, line.regionY, line.regionX + (line.regionWidth & ~1),
                                line.regionY + (line.regionHeight & ~1)};
  }

  Recorder recorder;
  recorder.Init();
  std::atomic<bool> failed{false};
  recorder.SetFailureCallback([&failed](RecordFailure) { failed = true; });
  if (!recorder.Start(options, settings)) {
    recorder.Stop();
    if (recorder.LastFailure() == RecordFailure::Cancelled) {
      return Fail("the recording did not start: the user declined to share the screen", 4);
    }
    return Fail(std::string("the recording did not start: ") + RecordFailureText(recorder.LastFailure()) +
                    " (--verbose tells more)",
                1);
  }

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
    if (WaitForStopRequest(10)) break;
  }
  recorder.Stop();
  if (line.stats) PrintStats(recorder.Stats(), options.outputPath);
  if (recorder.LastFailure() != RecordFailure::None) {
    return Fail(std::string("the recording ended early: ") + RecordFailureText(recorder.LastFailure()) +
                    "; the file holds what came before",
                3);
  }
  return 0;
}
