// The system sound and the microphone in tracks of their own: a 440 Hz tone
// played into the speaker and a 1000 Hz one into the microphone, recorded
// with --audio both --separate-tracks; judged by decoding each track, by
// ffprobe's names and languages, by GStreamer and Chromium, and by the
// duration the recordings list reads. Also a pause, and a recording killed
// and then finished by --repair.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/recordingsmodel.h"
#include "capture/pulse/pulsetestsupport.h"
#include "core/appsettings.h"
#include "support/browserplayback.h"
#include "support/filewait.h"
#include "support/gstplayback.h"
#include "support/mediaprobe.h"
#include "support/signal.h"

namespace {

constexpr int kRate = 44100;
constexpr double kAacFrame = 1024.0 / kRate;  // seconds

struct Decoded {
  std::vector<float> left;
  int rate = 0;
  double start = 0;
  double Seconds() const { return rate > 0 ? double(left.size()) / rate : 0; }
  double End() const { return start + Seconds(); }
};

Decoded DecodeTrack(const std::string& path, int audioTrack) {
  Decoded decoded;
  const auto channels = DecodeAudio(path, &decoded.rate, &decoded.start, audioTrack);
  if (!channels.empty()) decoded.left = channels[0];
  return decoded;
}

// ffprobe's word on the audio streams: "title|language|default" each.
std::vector<std::string> FfprobeAudioTags(const QString& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries",
                          "stream_tags=handler_name,language:stream_disposition=default", "-of",
                          "default=noprint_wrappers=1:nokey=0", path});
  std::vector<std::string> tags;
  if (!probe.waitForFinished(20000)) return tags;
  // Per stream: DISPOSITION:default=, TAG:language=, TAG:handler_name=.
  std::string current;
  for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const QString value = line.section('=', 1);
    if (line.startsWith("DISPOSITION:default=")) {
      if (!current.empty()) tags.push_back(current);
      current = "default=" + value.toStdString();
    } else {
      current += "|" + line.toStdString();
    }
  }
  if (!current.empty()) tags.push_back(current);
  return tags;
}

std::string Tag(const std::string& tags, const std::string& key) {
  const size_t at = tags.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 1;
  return tags.substr(from, tags.find('|', from) - from);
}

class SeparateTracksTest : public testing::Test {
 protected:
  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs the test desktop";
    ASSERT_TRUE(home_.isValid());
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    ASSERT_TRUE(speaker_.Start() && microphone_.Start());
    ASSERT_TRUE(speaker_.WaitUntilFlowing() && microphone_.WaitUntilFlowing());
  }

  // The program's language for the recorder, in its settings store.
  void SetLanguage(UiLanguage language) {
    QSettings store(home_.filePath("config/Brindle/quillon.conf"), QSettings::IniFormat);
    store.setValue(AppSettings::StoreKey("/general/language"), unsigned(language));
    store.sync();
    ASSERT_EQ(store.status(), QSettings::NoError);
  }

  int Record(const QStringList& args, std::string* errors) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QUILLON_RECORD_PATH, args);
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      *errors = "quillon-record did not finish within 60 s";
      return -1;
    }
    *errors = process.readAllStandardError().toStdString();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QString Path(const char* name) const { return home_.filePath(name); }

  QTemporaryDir home_;
  QProcessEnvironment environment_;
  TonePlayer speaker_{"speaker", 440, 0.5f};
  TonePlayer microphone_{"micsink", 1000, 0.5f};
};

// Track 1 the mix, 2 the system sound, 3 the microphone: each holds its
// tones, the three begin and end on the same AAC frame (less than half a
// frame apart; one frame is what the file's promise allows), and
// the mix is the two others' sum as the mixer makes it (each at half), to
// the sample: they share one timeline.
void ExpectThreeAlignedTracks(const std::string& path, double recorded) {
  const MediaSummary media = ProbeMedia(path);
  ASSERT_EQ(media.streams.size(), 4u);
  for (size_t i = 1; i < 4; ++i) ASSERT_EQ(media.streams[i].type, AVMEDIA_TYPE_AUDIO) << i;

  Decoded tracks[3];
  for (int i = 0; i < 3; ++i) {
    tracks[i] = DecodeTrack(path, i);
    ASSERT_EQ(tracks[i].rate, kRate) << i;
    ASSERT_GT(tracks[i].Seconds(), recorded - 0.3) << i;
  }
  struct Expected {
    const char* name;
    bool has440;
    bool has1000;
  } const expected[3] = {{"mix", true, true}, {"system sound", true, false}, {"microphone", false, true}};
  for (int i = 0; i < 3; ++i) {
    const Decoded& t = tracks[i];
    const std::vector<float> middle(t.left.begin() + kRate / 2, t.left.end() - kRate / 4);
    const double at440 = ToneLevel(middle, kRate, 440);
    const double at1000 = ToneLevel(middle, kRate, 1000);
    std::printf("track %d (%s): %.3f s from %.4f s (stream %.4f..%.4f s), 440 Hz at %.3f, 1000 Hz at %.3f\n", i + 1,
                expected[i].name, t.Seconds(), t.start, media.streams[i + 1].Start(), media.streams[i + 1].End(),
                at440, at1000);
    if (expected[i].has440) EXPECT_GT(at440, 0.1) << expected[i].name;
    else EXPECT_LT(at440, 0.02) << expected[i].name;
    if (expected[i].has1000) EXPECT_GT(at1000, 0.1) << expected[i].name;
    else EXPECT_LT(at1000, 0.02) << expected[i].name;
  }
  for (int i = 1; i < 3; ++i) {
    EXPECT_NEAR(tracks[i].start, tracks[0].start, kAacFrame / 2) << expected[i].name << " starts elsewhere";
    EXPECT_NEAR(tracks[i].End(), tracks[0].End(), kAacFrame / 2) << expected[i].name << " ends elsewhere";
    EXPECT_NEAR(media.streams[i + 1].End(), media.streams[1].End(), kAacFrame / 2) << expected[i].name;
  }

  // mix = (system + microphone) / 2 where all three have sound.
  const long shift1 = std::lround((tracks[1].start - tracks[0].start) * kRate);
  const long shift2 = std::lround((tracks[2].start - tracks[0].start) * kRate);
  double residual = 0;
  double energy = 0;
  const long from = kRate / 2;
  const long to = long(tracks[0].left.size()) - kRate / 2;
  for (long n = from; n < to; ++n) {
    const long n1 = n - shift1;
    const long n2 = n - shift2;
    if (n1 < 0 || n2 < 0 || n1 >= long(tracks[1].left.size()) || n2 >= long(tracks[2].left.size())) continue;
    const double sum = 0.5 * (tracks[1].left[n1] + tracks[2].left[n2]);
    residual += (tracks[0].left[n] - sum) * (tracks[0].left[n] - sum);
    energy += tracks[0].left[n] * tracks[0].left[n];
  }
  ASSERT_GT(energy, 0);
  const double ratio = std::sqrt(residual / energy);
  std::printf("the mix against the two tracks' half sum: %.4f of its level\n", ratio);
  EXPECT_LT(ratio, 0.05) << "the tracks do not line up with the mix";
}

TEST_F(SeparateTracksTest, EachSourceHasItsOwnTrackOnTheMixsTimeline) {
  struct Case {
    const char* name;
    UiLanguage language;
    QStringList args;
    double recorded;  // seconds in the file
    const char* system;
    const char* microphone;
    const char* tag;
  } const cases[] = {
      {"English, straight", English, {"--duration", "4"}, 4.0, "System sound", "Microphone", "eng"},
      {"Chinese, a pause from 1.5 s to 2.5 s", Chinese,
       {"--duration", "5", "--pause-at", "1.5", "--resume-at", "2.5"}, 4.0, "系统声音", "麦克风", "chi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLanguage(c.language);
    const QString path = Path("tracks.mp4");
    std::string errors;
    const int code = Record(QStringList{"--output", path, "--overwrite", "--audio", "both", "--separate-tracks"} +
                                c.args,
                            &errors);
    ASSERT_EQ(code, 0) << errors;
    ExpectThreeAlignedTracks(path.toStdString(), c.recorded);

    const std::vector<std::string> tags = FfprobeAudioTags(path);
    ASSERT_EQ(tags.size(), 3u);
    for (const std::string& t : tags) std::printf("ffprobe: %s\n", t.c_str());
    EXPECT_EQ(Tag(tags[0], "TAG:handler_name"), "Track1");
    EXPECT_EQ(Tag(tags[0], "default"), "1");
    EXPECT_EQ(Tag(tags[0], "TAG:language"), "und") << "the mix stays as it was";
    EXPECT_EQ(Tag(tags[1], "TAG:handler_name"), c.system);
    EXPECT_EQ(Tag(tags[2], "TAG:handler_name"), c.microphone);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(Tag(tags[i], "TAG:language"), c.tag) << i;
      EXPECT_EQ(Tag(tags[i], "default"), "0") << i;
    }

    // The recordings list reads the length.
    int64_t seconds = -1;
    ASSERT_TRUE(RecordingsModel::ReadDuration(path, &seconds));
    EXPECT_EQ(RecordingsModel::DurationText(seconds), "00:00:04");
    EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  }

  // Players nobody here wrote play it (the first audio track).
  const std::string path = Path("tracks.mp4").toStdString();
  if (GStreamerAvailable()) {
    const GstPlayback gst = PlayInGStreamer(path, 1.0);
    std::printf("GStreamer: %.3f s, seeked to %.3f s, %s %s\n", gst.duration, gst.seekedTo,
                gst.reachedEnd ? "to the end" : "stopped", gst.error.c_str());
    EXPECT_TRUE(gst.ran && gst.error.empty()) << gst.error;
    EXPECT_TRUE(gst.reachedEnd);
    EXPECT_NEAR(gst.duration, 4.0, 0.1);
  } else {
    std::printf("GStreamer is not installed: not tried\n");
  }
  if (ChromiumAvailable()) {
    const BrowserPlayback chromium = PlayInChromium(path, 1.0);
    std::printf("Chromium: %.3f s, seeked to %.3f s, played to %.3f s %s\n", chromium.duration, chromium.seekedTo,
                chromium.playedTo, chromium.error.c_str());
    EXPECT_TRUE(chromium.Played()) << chromium.error;
    EXPECT_NEAR(chromium.duration, 4.0, 0.1);
  } else {
    std::printf("Chromium is not installed: not tried\n");
  }
}

// With one source the option changes nothing: one audio track, the mix's.
TEST_F(SeparateTracksTest, OneSourceGivesOneTrack) {
  const QString path = Path("one.mp4");
  std::string errors;
  ASSERT_EQ(Record({"--output", path, "--duration", "2", "--audio", "mic", "--separate-tracks"}, &errors), 0)
      << errors;
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_EQ(media.streams[1].title, "Track1");

  QProcess help;
  help.start(QUILLON_RECORD_PATH, {"--help"});
  ASSERT_TRUE(help.waitForFinished(10000));
  EXPECT_TRUE(help.readAllStandardOutput().contains("--separate-tracks"));
}

// kill -9 in the middle of a recording with three sound tracks; --repair
// finishes it, and every track keeps its sound up to the end.
TEST_F(SeparateTracksTest, KilledRecordingIsFinishedWithItsThreeTracks) {
  const QString path = Path("killed.mp4");
  QProcess recorder;
  recorder.setProcessEnvironment(environment_);
  recorder.start(QUILLON_RECORD_PATH, {"--output", path, "--audio", "both", "--separate-tracks"});
  ASSERT_TRUE(recorder.waitForStarted());
  ASSERT_TRUE(WaitForFile(path, 200000, 15000)) << "the recording did not get going";
  SleepMs(3000);
  ::kill(pid_t(recorder.processId()), SIGKILL);
  ASSERT_TRUE(recorder.waitForFinished(10000));

  std::string errors;
  ASSERT_EQ(Record({"--repair", path}, &errors), 0) << errors;
  const Mp4Header header = ReadMp4Header(path.toStdString());
  std::printf("finished: header %.3f s\n", header.movieSeconds);
  EXPECT_GT(header.movieSeconds, 2.0);
  EXPECT_EQ(FfmpegDecodeErrors(path.toStdString()), "");
  const MediaSummary media = ProbeMedia(path.toStdString());
  ASSERT_EQ(media.streams.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const Decoded t = DecodeTrack(path.toStdString(), i);
    std::printf("track %d: %.3f s\n", i + 1, t.Seconds());
    // Fragments hold half a second of every track.
    EXPECT_NEAR(t.Seconds(), header.movieSeconds, 0.6) << i;
  }
  int64_t seconds = -1;
  ASSERT_TRUE(RecordingsModel::ReadDuration(path, &seconds));
  EXPECT_GE(seconds, 2);
}

}  // namespace
