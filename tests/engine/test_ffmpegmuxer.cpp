// Recordings from synthetic sources through the whole engine, judged by
// decoding the files.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QFile>
#include <QFont>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "capture/captureclock.h"
#include "core/appsettings.h"
#include "engine/ffmpegmuxer.h"
#include "engine/mp4trim.h"
#include "engine/textimage.h"
#include "engine/video/videoencoderinterface.h"
#include "engine/video/x264encoder.h"
#include "support/event.h"
#include "support/filebytes.h"
#include "support/logcapture.h"
#include "support/mediaprobe.h"
#include "support/signal.h"
#include "support/syntheticaudio.h"
#include "support/syntheticscreen.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
}

namespace {

using std::chrono::milliseconds;

struct Tone {
  int rate;
  AVSampleFormat format;
  int channels;
  double frequency;
};

// One recording: sources, muxer, and the file it writes. The muxer is
// declared last so that it goes first.
struct Session {
  explicit Session(int width, int height, AVRational fps = AVRational{25, 1}) : screen(width, height) {
    CaptureParams params;
    params.frameRate = av_q2d(fps);
    screen.Init(params);
    // These tests judge the engine, not the machine: a source thread that a
    // busy machine holds up for a while must not leave holes in the file.
    screen.SetScheduledTimestamps(true);
    this->params.frameRate = fps;
    this->params.outputWidth = width;
    this->params.outputHeight = height;
    // Cases in a loop write one name again and again.
    this->params.overwrite = true;
  }

  void AddTone(const Tone& tone) {
    audio.push_back(std::make_unique<SyntheticAudioCapturer>(tone.rate, tone.format, tone.channels, tone.frequency));
    audio.back()->Init("synthetic", "synthetic", false);
  }

  void Init(const std::string& path) {
    std::vector<AudioCapturer*> sources;
    for (auto& source : audio) sources.push_back(source.get());
    muxer.Init(path, &screen, sources.data(), static_cast<int>(sources.size()), params);
  }

  SyntheticScreenCapturer screen;
  std::vector<std::unique_ptr<SyntheticAudioCapturer>> audio;
  MuxerParams params;
  FfmpegMuxer muxer;
};

// Lets the recording run until its sources have handed on everything they
// captured up to `until` (capture clock), so that the pictures and the
// sound of that stretch are in the engine however busy the machine is.
// Fails the test if they have not 5 s after that time.
bool RunUntil(Session& session, int64_t until) {
  const int64_t deadline = until + 5000000;
  for (;;) {
    bool reached = session.screen.DeliveredUpTo(until);
    for (const auto& source : session.audio) reached = reached && source->DeliveredUntil() >= until;
    if (reached) return true;
    if (CaptureClockNow() > deadline) {
      ADD_FAILURE() << "the sources had not delivered up to " << (until / 1000) << " ms 5 s later";
      return false;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
}

// Runs for `ms` after `*mark` (capture clock) and moves the mark on.
bool RunFor(Session& session, int64_t* mark, int ms) {
  *mark += int64_t{ms} * 1000;
  return RunUntil(session, *mark);
}

class FfmpegMuxerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { AppSettings::Instance().Init(); }

  std::string PathFor(const char* name) const { return dir_.filePath(name).toStdString(); }

  // Records for the given stretches: run, pause, run, pause, ... (ms).
  MediaSummary Record(Session& session, const std::string& path, std::vector<int> stretches) {
    session.Init(path);
    EXPECT_EQ(session.muxer.Start(), 0);
    int64_t mark = CaptureClockNow();
    for (size_t i = 0; i < stretches.size(); ++i) {
      if (i % 2 == 1) session.muxer.Pause();
      RunFor(session, &mark, stretches[i]);
      if (i % 2 == 1) session.muxer.Resume();
    }
    EXPECT_EQ(session.muxer.Stop(), 0);
    return ProbeMedia(path);
  }

  QTemporaryDir dir_;
};

void ExpectStrictlyIncreasing(const std::vector<int64_t>& values, const char* what) {
  for (size_t i = 1; i < values.size(); ++i) {
    ASSERT_GT(values[i], values[i - 1]) << what << " at packet " << i;
  }
}

double Level(const std::vector<float>& samples, int rate, double frequency) {
  return ToneLevel(samples.data(), samples.size(), rate, frequency);
}

TEST_F(FfmpegMuxerTest, TenSecondRecordingDecodesCleanlyWithStreamsInStep) {
  Session session(640, 360);
  session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  const std::string path = PathFor("ten.mp4");
  const MediaSummary media = Record(session, path, {10000});

  ASSERT_TRUE(media.opened);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.pixelFormat, "yuv420p");
  EXPECT_EQ(video.width, 640);
  EXPECT_EQ(video.height, 360);
  EXPECT_EQ(audio.codec, "aac");
  EXPECT_EQ(audio.profile, "LC");
  EXPECT_EQ(audio.channels, 2);
  EXPECT_EQ(audio.sampleRate, 44100);
  EXPECT_EQ(audio.title, "Track1");

  printf("video %.3f..%.3f s, audio %.3f..%.3f s\n", video.Start(), video.End(), audio.Start(), audio.End());
  EXPECT_NEAR(video.End() - video.Start(), 10.0, 0.1);
  EXPECT_NEAR(audio.End() - audio.Start(), 10.0, 0.1);
  EXPECT_NEAR(video.Start(), audio.Start(), 0.05);
  ExpectStrictlyIncreasing(video.pts, "video pts");
  ExpectStrictlyIncreasing(video.dts, "video dts");
  ExpectStrictlyIncreasing(audio.pts, "audio pts");
  ExpectStrictlyIncreasing(audio.dts, "audio dts");
  EXPECT_NEAR(double(video.pts.size()), 250.0, 5.0);
}

TEST_F(FfmpegMuxerTest, PausesShortenTheFileWithoutGaps) {
  Session session(640, 360);
  session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  const std::string path = PathFor("paused.mp4");
  // 15 s in all, paused for 3 s and 4 s.
  const MediaSummary media = Record(session, path, {3000, 3000, 3000, 4000, 2000});

  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  EXPECT_NEAR(video.End() - video.Start(), 8.0, 0.15);
  EXPECT_NEAR(audio.End() - audio.Start(), 8.0, 0.15);

  // The default constant rate: a picture in every slot, also across the
  // pauses (3600 ticks of 1/90000 s: one frame at 25 fps).
  for (size_t i = 1; i < video.pts.size(); ++i) {
    EXPECT_EQ(video.pts[i] - video.pts[i - 1], 3600) << "video gap at " << video.Seconds(video.pts[i]) << " s";
  }
  // Continuous audio: every AAC frame follows the previous one.
  for (size_t i = 1; i < audio.pts.size(); ++i) {
    EXPECT_EQ(audio.pts[i] - audio.pts[i - 1], 1024) << "audio gap at " << audio.Seconds(audio.pts[i]) << " s";
  }
}

// A capture thread that runs behind hands over, just after a resume,
// pictures it took during the pause: they belong to the pause.
TEST_F(FfmpegMuxerTest, PicturesTakenDuringAPauseStayOutOfTheFile) {
  Session session(640, 360);
  session.screen.SetDeliveryDelay(150000);
  const std::string path = PathFor("behind.mp4");
  const MediaSummary media = Record(session, path, {2000, 1000, 2000});
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
  const StreamSummary& video = media.streams[0];
  EXPECT_NEAR(video.End() - video.Start(), 4.0, 0.15);
  EXPECT_GE(video.Start(), 0.0) << "pictures taken before the start stay out too";
  // The pictures of the last 150 ms never came: the last one that did
  // lasts until the stop, repeated in every slot up to the stop's (the
  // default constant rate), as in every slot of the pause's edges.
  for (size_t i = 1; i < video.pts.size(); ++i) {
    EXPECT_EQ(video.pts[i] - video.pts[i - 1], 3600) << "video gap at " << video.Seconds(video.pts[i]) << " s";
  }
  EXPECT_GT(session.muxer.Stats().videoFramesRepeated, 0u);
  EXPECT_NEAR(video.End(), 4.0, 0.05) << "the video lasts until the stop";
}

struct ToneCase {
  const char* name;
  std::vector<Tone> sources;
  std::vector<double> present;
  std::vector<double> absent;
};

TEST_F(FfmpegMuxerTest, AudioHoldsTheSourceTones) {
  const ToneCase cases[] = {
      {"one source resampled", {{48000, AV_SAMPLE_FMT_FLT, 2, 440}}, {440}, {1000}},
      {"two sources mixed",
       {{48000, AV_SAMPLE_FMT_FLT, 2, 440}, {44100, AV_SAMPLE_FMT_S16, 1, 1000}},
       {440, 1000},
       {700}},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(320, 240);
    for (const Tone& tone : c.sources) session.AddTone(tone);
    const std::string path = PathFor("tones.mp4");
    Record(session, path, {3000});
    int rate = 0;
    const auto channels = DecodeAudio(path, &rate);
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_GT(channels[0].size(), size_t(rate * 2));
    // Skip the first half second (encoder start-up) and measure the rest.
    const std::vector<float> middle(channels[0].begin() + rate / 2, channels[0].end() - rate / 4);
    for (double f : c.present) EXPECT_GT(Level(middle, rate, f), 0.1) << f << " Hz";
    for (double f : c.absent) EXPECT_LT(Level(middle, rate, f), 0.02) << f << " Hz";
  }
}

// With separate tracks the mix comes first, as without them, then each
// source alone, named and tagged as asked; the mix is the two tracks' half
// sum to the sample, also when one source begins later than the other,
// and the microphone keeps its time in the mix and in its track (silence
// before a late one; an early one's sound before the system sound's first
// sample left out). One source: one track.
TEST_F(FfmpegMuxerTest, SeparateTracksHoldOneSourceEachOnTheMixsTimeline) {
  const struct {
    const char* name;
    int stallSystemMs;
    int stallMicrophoneMs;
  } cases[] = {
      {"together", 0, 0},
      {"the system sound 300 ms late", 300, 0},
      {"the microphone 300 ms late", 0, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(320, 240);
    session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
    session.AddTone({44100, AV_SAMPLE_FMT_S16, 1, 1000});
    session.audio[0]->Stall(c.stallSystemMs);
    session.audio[1]->Stall(c.stallMicrophoneMs);
    session.params.separateTracks = true;
    session.params.trackNames = SoundTrackNames{"系统声音", "麦克风", "chi"};
    const std::string path = PathFor("tracks.mp4");
    const MediaSummary media = Record(session, path, {3000});
    ASSERT_EQ(media.streams.size(), 4u);
    const char* titles[] = {"Track1", "系统声音", "麦克风"};
    for (int i = 0; i < 3; ++i) {
      const StreamSummary& stream = media.streams[i + 1];
      EXPECT_EQ(stream.type, AVMEDIA_TYPE_AUDIO);
      EXPECT_EQ(stream.title, titles[i]);
      EXPECT_EQ(stream.isDefault, i == 0) << titles[i];
      EXPECT_EQ(stream.language, i == 0 ? "und" : "chi") << titles[i];
    }

    std::vector<float> left[3];
    double start[3] = {0, 0, 0};
    int rate = 0;
    for (int i = 0; i < 3; ++i) {
      const auto channels = DecodeAudio(path, &rate, &start[i], i);
      ASSERT_EQ(channels.size(), 2u);
      left[i] = channels[0];
      ASSERT_GT(left[i].size(), size_t(rate * 2)) << titles[i];
    }
    const double frame = 1024.0 / rate / 2;  // on the same AAC frame
    for (int i = 1; i < 3; ++i) {
      EXPECT_NEAR(start[i], start[0], frame) << titles[i];
      EXPECT_NEAR(start[i] + double(left[i].size()) / rate, start[0] + double(left[0].size()) / rate, frame)
          << titles[i];
    }
    auto middle = [rate](const std::vector<float>& samples) {
      return std::vector<float>(samples.begin() + rate / 2, samples.end() - rate / 4);
    };
    EXPECT_GT(Level(middle(left[1]), rate, 440), 0.1);
    EXPECT_LT(Level(middle(left[1]), rate, 1000), 0.02);
    EXPECT_GT(Level(middle(left[2]), rate, 1000), 0.1);
    EXPECT_LT(Level(middle(left[2]), rate, 440), 0.02);
    double residual = 0;
    double energy = 0;
    const long shift1 = std::lround((start[1] - start[0]) * rate);
    const long shift2 = std::lround((start[2] - start[0]) * rate);
    for (long n = rate / 2 + c.stallSystemMs * rate / 1000; n + rate / 2 < long(left[0].size()); ++n) {
      const long n1 = n - shift1;
      const long n2 = n - shift2;
      if (n1 < 0 || n2 < 0 || n1 >= long(left[1].size()) || n2 >= long(left[2].size())) continue;
      const double sum = 0.5 * (left[1][n1] + left[2][n2]);
      residual += (left[0][n] - sum) * (left[0][n] - sum);
      energy += double(left[0][n]) * left[0][n];
    }
    ASSERT_GT(energy, 0);
    printf("%s: tracks from %.4f, %.4f, %.4f s; the mix against the half sum: %.4f of its level\n", c.name,
           start[0], start[1], start[2], std::sqrt(residual / energy));
    EXPECT_LT(std::sqrt(residual / energy), 0.05);
    // The microphone's first 300 ms are silence when it begins late, in
    // the mix as in its own track.
    for (int i : {0, 2}) {
      auto stretch = [&](double from, double to) {
        return std::vector<float>(left[i].begin() + long(from * rate), left[i].begin() + long(to * rate));
      };
      const double early = Level(stretch(0.08, 0.24), rate, 1000);
      const double later = Level(stretch(0.4, 1.0), rate, 1000);
      printf("  %s: 1000 Hz at %.3f in 0.08..0.24 s, %.3f in 0.4..1.0 s\n", titles[i], early, later);
      if (c.stallMicrophoneMs > 0) EXPECT_LT(early, 0.02) << titles[i];
      else EXPECT_GT(early, i == 0 ? 0.1 : 0.2) << titles[i];
      EXPECT_GT(later, i == 0 ? 0.1 : 0.2) << titles[i];
    }
  }

  Session one(320, 240);
  one.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  one.params.separateTracks = true;
  const MediaSummary media = Record(one, PathFor("one.mp4"), {1000});
  ASSERT_EQ(media.streams.size(), 2u);
  EXPECT_EQ(media.streams[1].title, "Track1");
}

// A source whose speakers are not FFmpeg's default for its channel count
// (5.1 with side speakers, 2.1, quad) is taken in its own layout and mixed
// down into the file.
TEST_F(FfmpegMuxerTest, SourcesOfEverySpeakerLayoutAreRecorded) {
  struct LayoutCase {
    const char* name;
    int channels;
    uint64_t mask;
  };
  const LayoutCase cases[] = {
      {"5.1 side", 6, AV_CH_LAYOUT_5POINT1},
      {"5.1 back", 6, AV_CH_LAYOUT_5POINT1_BACK},
      {"2.1", 3, AV_CH_LAYOUT_2POINT1},
      {"3.0", 3, AV_CH_LAYOUT_SURROUND},
      {"quad", 4, AV_CH_LAYOUT_QUAD},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(320, 240);
    session.AddTone({48000, AV_SAMPLE_FMT_FLT, c.channels, 440});
    session.audio.back()->SetChannelLayout(c.mask);
    const std::string path = PathFor("layout.mp4");
    Record(session, path, {1500});
    int rate = 0;
    const auto channels = DecodeAudio(path, &rate);
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_GT(channels[0].size(), size_t(rate));
    const std::vector<float> middle(channels[0].begin() + rate / 2, channels[0].end() - rate / 4);
    EXPECT_GT(Level(middle, rate, 440), 0.1);
  }
}

TEST_F(FfmpegMuxerTest, StalledSourceBecomesSilenceAndKeepsItsTime) {
  Session session(320, 240);
  session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  const std::string path = PathFor("stall.mp4");
  session.Init(path);
  ASSERT_EQ(session.muxer.Start(), 0);
  int64_t mark = CaptureClockNow();
  ASSERT_TRUE(RunFor(session, &mark, 1500));
  session.audio[0]->Stall(600);
  ASSERT_TRUE(RunFor(session, &mark, 2000));
  session.muxer.Stop();
  EXPECT_GT(session.muxer.Stats().silenceSamplesInserted, 0u);

  const MediaSummary media = ProbeMedia(path);
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  EXPECT_NEAR(audio.End() - audio.Start(), video.End() - video.Start(), 0.1);

  int rate = 0;
  const auto channels = DecodeAudio(path, &rate);
  ASSERT_FALSE(channels.empty());
  const std::vector<float>& left = channels[0];
  // The stall sits where it happened (about 1.5 s to 2.1 s in); the tone is
  // there before and after it.
  auto window = [&](double from, double to) {
    return std::vector<float>(left.begin() + int(from * rate), left.begin() + int(to * rate));
  };
  const double start = audio.Start();
  EXPECT_GT(Level(window(1.0 - start, 1.4 - start), rate, 440), 0.1);
  EXPECT_LT(Level(window(1.65 - start, 1.95 - start), rate, 440), 0.02);
  EXPECT_GT(Level(window(2.3 - start, 3.0 - start), rate, 440), 0.1);
}

TEST_F(FfmpegMuxerTest, WatermarkChangesOnlyTheOverlayArea) {
  std::vector<DecodedPicture> pictures[2];
  const char* names[] = {"plain.mp4", "marked.mp4"};
  for (int run = 0; run < 2; ++run) {
    Session session(640, 360);
    session.screen.SetStill(true);
    if (run == 1) session.params.watermark = {"Quillon 水印", "", "#ffff00"};
    Record(session, PathFor(names[run]), {1500});
    pictures[run] = DecodeVideo(PathFor(names[run]), 1, 20);
    ASSERT_GE(pictures[run].size(), 10u);
  }
  // The picture lies where the text layout puts it (near the bottom-right
  // corner, its height from the font's metrics); allow one macroblock of
  // coding spill around it.
  const DecodedPicture& plain = pictures[0][8];
  const DecodedPicture& marked = pictures[1][8];
  const QRect box = LayOutText(QStringLiteral("Quillon 水印"), QString(), 640, 360).box;
  ASSERT_GT(box.height(), 360 / 16);
  int changedInside = 0;
  int changedOutside = 0;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) {
      int diff = 0;
      for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(plain.At(x, y)[k] - marked.At(x, y)[k]));
      const bool nearOverlay = y >= box.top() - 16;
      if (diff > 40) (nearOverlay ? changedInside : changedOutside)++;
    }
  }
  EXPECT_GT(changedInside, 50);
  EXPECT_EQ(changedOutside, 0);
}

// Where the mark's yellow lies in the lower half of a decoded picture (the
// synthetic screen's black half); empty when absent.
QRect YellowInk(const DecodedPicture& picture) {
  int left = picture.width, right = -1, top = picture.height, bottom = -1;
  for (int y = picture.height / 2 + 2; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.At(x, y);
      if (p[0] <= 90 || p[1] <= 90 || p[2] >= std::min(p[0], p[1]) - 30) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Where the text's ink lies on the watermark picture.
QRect PictureInk(const QImage& image) {
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) < 128) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QString PixelFont(const char* family, int pixels) {
  QFont font(family);
  font.setPixelSize(pixels);
  return font.toString();
}

// The whole text of the mark is in the file, inside the frame, for every
// output size (also scaled from a larger capture) and any font size: the
// mark found in a decoded frame is as large as the text on its picture,
// and that text is not cut by the picture's edges.
TEST_F(FfmpegMuxerTest, WatermarkIsWholeInsideEveryOutputFrame) {
  struct Size {
    const char* name;
    int captureWidth, captureHeight, width, height;
  } sizes[] = {{"native 1080p", 1920, 1080, 1920, 1080},
               {"720p of a 1080p capture", 1920, 1080, 1280, 720},
               {"480p of a 1080p capture", 1920, 1080, 720, 480},
               {"320x240 region", 320, 240, 320, 240}};
  struct Font {
    const char* name;
    QString description;
    int minInkHeight;  // at 1080 lines
  } fonts[] = {{"no font chosen", QString(), 50}, {"small font", PixelFont("DejaVu Sans", 12), 6},
               {"large font", PixelFont("DejaVu Sans", 96), 60}};
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  for (const Size& size : sizes) {
    for (const Font& font : fonts) {
      SCOPED_TRACE(std::string(size.name) + ", " + font.name);
      QTemporaryDir home;
      qputenv("XDG_DATA_HOME", home.path().toUtf8());
      Session session(size.captureWidth, size.captureHeight);
      session.screen.SetStill(true);
      session.params.outputWidth = size.width;
      session.params.outputHeight = size.height;
      session.params.watermark = {"Quillon 水印", font.description.toStdString(), "#ffff00"};
      const std::string path = PathFor("mark.mp4");
      Record(session, path, {800});
      const std::vector<DecodedPicture> pictures = DecodeVideo(path, 1, 8);
      ASSERT_GE(pictures.size(), 4u);
      const QImage picture =
          QImage(QString::fromStdString(AppSettings::GetTempDir()) + "textwater.png").convertToFormat(QImage::Format_ARGB32);
      ASSERT_FALSE(picture.isNull());

      const QRect drawn = PictureInk(picture);
      ASSERT_FALSE(drawn.isEmpty());
      EXPECT_GE(drawn.top(), 1) << "text cut at the picture's top";
      EXPECT_LE(drawn.bottom(), picture.height() - 2) << "text cut at the picture's bottom";
      EXPECT_LE(drawn.right(), picture.width() - 2) << "text cut at the picture's right";
      if (size.height == 1080) {
        EXPECT_GE(drawn.height(), font.minInkHeight);
      }

      const QRect found = YellowInk(pictures.back());
      printf("%s, %s: text %dx%d on a %dx%d picture, found %dx%d at (%d,%d)\n", size.name, font.name,
             drawn.width(), drawn.height(), picture.width(), picture.height(), found.width(), found.height(),
             found.x(), found.y());
      ASSERT_FALSE(found.isEmpty()) << "no mark in the frame";
      EXPECT_TRUE(QRect(1, 1, size.width - 2, size.height - 2).contains(found));
      EXPECT_NEAR(found.width(), drawn.width(), 4);
      EXPECT_NEAR(found.height(), drawn.height(), 4);
      // Against the right edge, 50 pixels above the bottom (less the
      // picture's margins around the text).
      EXPECT_NEAR(found.right(), size.width - 1 - (picture.width() - 1 - drawn.right()), 3);
      EXPECT_NEAR(found.bottom(), size.height - 50 - (picture.height() - drawn.bottom()), 3);
    }
  }
  qputenv("XDG_DATA_HOME", dataHome);
}

// A mark that cannot be set up (here its picture cannot be saved) is left
// out with one log line, and the recording goes on without it.
TEST_F(FfmpegMuxerTest, WatermarkThatCannotBeSetUpIsLeftOutOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "the data folder can be moved (XDG_DATA_HOME) only on Linux; the code path is shared";
#endif
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  QTemporaryDir base;
  QFile blocker(base.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_DATA_HOME", blocker.fileName().toUtf8());
  LogCapture log;
  Session session(320, 240);
  session.params.watermark.text = "Quillon";
  const std::string path = PathFor("unmarked.mp4");
  const MediaSummary media = Record(session, path, {1000});
  qputenv("XDG_DATA_HOME", dataHome);
  EXPECT_EQ(log.Count("recording without the watermark"), 1u);
  EXPECT_EQ(log.Count("graph parse"), 0u);
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_NEAR(double(media.streams[0].pts.size()), 25.0, 3.0);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

// 23.976 and 29.97 frames per second are 24000/1001 and 30000/1001: every
// frame is kept, each lasts exactly one frame duration in ticks of the
// stream, and the file declares the exact rate.
TEST_F(FfmpegMuxerTest, FractionalRatesAreRecordedExactly) {
  const AVRational rates[] = {{24000, 1001}, {30000, 1001}, {25, 1}};
  for (const AVRational rate : rates) {
    SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    Session session(320, 240, rate);
    const std::string path = PathFor("rate.mp4");
    const MediaSummary media = Record(session, path, {4000});
    const MuxerStats stats = session.muxer.Stats();
    EXPECT_EQ(stats.videoFramesMerged, 0u);
    EXPECT_EQ(stats.videoFramesDropped, 0u);
    ASSERT_EQ(media.streams.size(), 1u);
    const StreamSummary& video = media.streams[0];
    printf("%d/%d: %zu frames, avg_frame_rate %d/%d, r_frame_rate %d/%d, time base %d/%d, merged %llu\n",
           rate.num, rate.den, video.pts.size(), video.avgFrameRate.num, video.avgFrameRate.den,
           video.realFrameRate.num, video.realFrameRate.den, video.timeBase.num, video.timeBase.den,
           static_cast<unsigned long long>(stats.videoFramesMerged));
    EXPECT_EQ(av_cmp_q(video.avgFrameRate, rate), 0);
    EXPECT_EQ(av_cmp_q(video.realFrameRate, rate), 0);
    // One frame in ticks, a whole number.
    const int64_t tickScale = int64_t(video.timeBase.den) * rate.den;
    const int64_t tickUnit = int64_t(video.timeBase.num) * rate.num;
    ASSERT_EQ(tickScale % tickUnit, 0);
    const int64_t frame = tickScale / tickUnit;
    for (size_t i = 1; i < video.pts.size(); ++i) {
      ASSERT_EQ(video.pts[i] - video.pts[i - 1], frame) << "frame " << i;
    }
    // As many frames as the time they cover holds at this rate (the last
    // frame's own length in the file may be trimmed by the container's
    // edit list, which counts in milliseconds).
    const double frames = video.Seconds(video.pts.back() - video.pts.front() + frame) * av_q2d(rate);
    EXPECT_NEAR(frames, double(video.pts.size()), 1e-6);
    EXPECT_NEAR(double(video.pts.size()), 4.0 * av_q2d(rate), 3.0);
  }
}

// Stop hands on what the audio filter still holds and completes the last
// AAC frame with silence: the sound ends within one AAC frame of the
// picture.
TEST_F(FfmpegMuxerTest, AudioAndVideoEndTogether) {
  struct Case {
    const char* name;
    std::vector<Tone> sources;
    AVRational rate;
  } cases[] = {
      {"one source resampled", {{48000, AV_SAMPLE_FMT_FLT, 2, 440}}, {25, 1}},
      {"one source at 29.97", {{44100, AV_SAMPLE_FMT_S16, 1, 440}}, {30000, 1001}},
      {"two sources mixed", {{48000, AV_SAMPLE_FMT_FLT, 2, 440}, {44100, AV_SAMPLE_FMT_S16, 1, 1000}}, {25, 1}},
  };
  const double aacFrame = 1024.0 / 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int stretch : {1500, 1730}) {
      Session session(320, 240, c.rate);
      for (const Tone& tone : c.sources) session.AddTone(tone);
      const std::string path = PathFor("end.mp4");
      const MediaSummary media = Record(session, path, {stretch});
      ASSERT_EQ(media.streams.size(), 2u);
      const StreamSummary& video = media.streams[0];
      const StreamSummary& audio = media.streams[1];
      printf("%s, %d ms: video ends %.4f s, audio %.4f s (%+.1f ms)\n", c.name, stretch, video.End(), audio.End(),
             (audio.End() - video.End()) * 1000);
      EXPECT_LE(std::abs(audio.End() - video.End()), aacFrame);
      EXPECT_EQ(FfmpegDecodeErrors(path), "");
    }
  }
}

// A capture that delivers far fewer pictures than the frame rate (a slow
// machine, a screen that takes long to grab): the last picture still lasts
// until the stop, and the sound ends with it.
int SquaresInTopBand(const DecodedPicture& picture);

// A capture that falls behind (4 frames a second for a 25 fps file): at the
// constant rate every slot still has a picture (the one before, repeated);
// at the variable rate the pictures last until the next. Either way the
// video lasts until the stop.
TEST_F(FfmpegMuxerTest, SlowCaptureStillLastsUntilTheStop) {
  struct Case {
    bool reportsDamage;
    bool variableFrameRate;
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.reportsDamage ? "changes reported" : "whole frames") +
                 (c.variableFrameRate ? ", variable rate" : ", constant rate"));
    Session session(320, 240);
    CaptureParams slow;
    slow.frameRate = 4;
    session.screen.Init(slow);
    session.screen.SetReportsDamage(c.reportsDamage);
    session.params.variableFrameRate = c.variableFrameRate;
    session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
    const std::string path = PathFor("slow.mp4");
    session.Init(path);
    // The file's time 0 is taken during Start, the stop's time as Stop
    // begins.
    const int64_t starting = CaptureClockNow();
    ASSERT_EQ(session.muxer.Start(), 0);
    const int64_t started = CaptureClockNow();
    ASSERT_TRUE(RunUntil(session, started + 2100000));
    const int64_t stopping = CaptureClockNow();
    ASSERT_EQ(session.muxer.Stop(), 0);
    const double recorded = (stopping - started) / 1e6;
    const double recordedAtMost = (stopping - starting) / 1e6;

    const MediaSummary media = ProbeMedia(path);
    ASSERT_EQ(media.streams.size(), 2u);
    const StreamSummary& video = media.streams[0];
    const StreamSummary& audio = media.streams[1];
    printf("recorded %.3f..%.3f s: %zu pictures, video ends %.3f s, audio %.3f s\n", recorded, recordedAtMost,
           video.pts.size(), video.End(), audio.End());
    if (c.variableFrameRate) {
      EXPECT_LE(video.pts.size(), 12u) << "the capture was slow";
    } else {
      ASSERT_GE(video.pts.size(), 50u);
      // The grid keeps the capture's phase: the first slot is the first of
      // that phase after the start (the capture thread's first frame comes
      // a moment after the file's time 0, later on a busy machine).
      EXPECT_GE(video.Start(), 0.0);
      EXPECT_LT(video.Start(), 1.0 / 25) << "the first picture does not stand from the start";
      for (size_t i = 1; i < video.pts.size(); ++i) {
        EXPECT_EQ(video.pts[i] - video.pts[i - 1], 3600) << "a slot without a picture at " << video.Seconds(video.pts[i]);
      }
      EXPECT_GE(session.muxer.Stats().videoFramesRepeated, 40u);
      for (const DecodedPicture& picture : DecodeVideo(path)) EXPECT_EQ(SquaresInTopBand(picture), 1) << picture.seconds;
    }
    // The stop's slot is the last one: the video ends within one frame
    // interval after the stop.
    EXPECT_GE(video.End(), recorded - 0.005);
    EXPECT_LE(video.End(), recordedAtMost + 0.040 + 0.005);
    EXPECT_LE(std::abs(audio.End() - video.End()), 1024.0 / 44100);
    EXPECT_EQ(FfmpegDecodeErrors(path), "");
  }
}

TEST_F(FfmpegMuxerTest, FailedInitLogsWhyAndStartRefuses) {
  struct Case {
    const char* name;
    std::string path;
    int sampleRate;
    std::vector<const char*> logs;
  };
  const Case cases[] = {
      {"missing folder", "/nonexistent-quillon-dir/out.mp4", 44100,
       {"cannot create /nonexistent-quillon-dir/out.mp4: ", "open output failed",
        "ffmpeg inits failed"}},
      {"rate the AAC encoder rejects", PathFor("rate.mp4"), 12345,
       {"open encoder failed", "audio encoder inits failed", "add audio stream failed", "ffmpeg inits failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Session session(320, 240);
    session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
    session.params.sampleRate = c.sampleRate;
    session.Init(c.path);
    EXPECT_EQ(session.muxer.Start(), -1);
    for (const char* text : c.logs) EXPECT_TRUE(log.Contains(text)) << text;
    EXPECT_TRUE(log.Contains("ffmpegmuxer doesn't inits"));
    EXPECT_FALSE(session.muxer.IsActive());
  }
}

// The file is made new: a name that is taken, a link, a FIFO or a device
// fails the start and is left as it was; overwrite replaces only a regular
// file.
TEST_F(FfmpegMuxerTest, OutputIsCreatedNewAndNeverThroughALink) {
  const std::string existing = PathFor("existing.mp4");
  {
    QFile file(QString::fromStdString(existing));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
  }
  struct Case {
    std::string path;
    bool overwrite;
    RecordFailure failure;
  };
  std::vector<Case> cases = {{existing, false, RecordFailure::OutputExists}};
#ifdef _WIN32
  // A device name opens the device in any folder.
  cases.push_back({PathFor("NUL"), true, RecordFailure::OutputFile});
  cases.push_back({PathFor("con.mp4"), false, RecordFailure::OutputFile});
#else
  ASSERT_TRUE(QFile::link(QString::fromStdString(existing), QString::fromStdString(PathFor("link.mp4"))));
  ASSERT_EQ(mkfifo(PathFor("fifo.mp4").c_str(), 0644), 0);
  cases.push_back({PathFor("link.mp4"), false, RecordFailure::OutputExists});
  cases.push_back({PathFor("link.mp4"), true, RecordFailure::OutputFile});
  cases.push_back({PathFor("fifo.mp4"), true, RecordFailure::OutputFile});
  cases.push_back({"/dev/null", true, RecordFailure::OutputFile});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.overwrite ? " overwrite" : ""));
    Session session(320, 240);
    session.params.overwrite = c.overwrite;
    session.Init(c.path);
    EXPECT_EQ(session.muxer.Start(), -1);
    EXPECT_EQ(session.muxer.Failure(), c.failure);
  }
  QFile file(QString::fromStdString(existing));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("keep"));

  Session session(320, 240);
  session.params.overwrite = true;
  const MediaSummary media = Record(session, existing, {1000});
  ASSERT_EQ(media.streams.size(), 1u) << "an existing regular file is replaced";
  EXPECT_EQ(FfmpegDecodeErrors(existing), "");
}

// Sound the filter graph refuses (a source whose frames stop matching the
// format it declared) ends the recording as a sound failure, through the
// failure callback, with one source (resampler) and with two (mixer); the
// file keeps what came before and plays.
TEST_F(FfmpegMuxerTest, SoundTheGraphRefusesEndsTheRecordingThroughTheFailureCallback) {
  for (int sources : {1, 2}) {
    SCOPED_TRACE(std::to_string(sources) + " sources");
    LogCapture log;
    Session session(320, 240);
    for (int i = 0; i < sources; ++i) session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440.0 + 220 * i});
    const std::string path = PathFor("refused.mp4");
    Event failed;
    std::atomic<int> failures{0};
    std::atomic<RecordFailure> reported{RecordFailure::None};
    session.muxer.SetFailureCallback([&](RecordFailure failure) {
      reported = failure;
      ++failures;
      failed.Set();
    });
    session.Init(path);
    // Declared stereo to the muxer, mono from here on.
    session.audio.back()->channels = 1;
    session.audio.back()->SetChannelLayout(AV_CH_LAYOUT_MONO);
    ASSERT_EQ(session.muxer.Start(), 0);
    ASSERT_TRUE(failed.WaitFor(milliseconds(5000))) << "no failure reported";
    std::this_thread::sleep_for(milliseconds(300));  // the owner stops later; more frames come in
    EXPECT_EQ(session.muxer.Stop(), 0);
    EXPECT_EQ(failures, 1) << "reported once";
    EXPECT_EQ(reported.load(), RecordFailure::AudioEncoder);
    EXPECT_EQ(session.muxer.Failure(), RecordFailure::AudioEncoder);
    EXPECT_TRUE(log.Contains(sources == 1 ? "av_buffersrc_add_frame_flags failed" : "add frame flag failed"));
    EXPECT_TRUE(log.Contains("recording failed"));
    EXPECT_EQ(FfmpegDecodeErrors(path), "");
  }
}

// A sound source that does not start is reported as a sound failure,
// after Start has returned and let its lock go (the owner may stop the
// recording from the callback's thread at once).
TEST_F(FfmpegMuxerTest, SoundSourceThatDoesNotStartIsReportedAfterStartReturns) {
  class NotStarting : public SyntheticAudioCapturer {
   public:
    NotStarting() : SyntheticAudioCapturer(48000, AV_SAMPLE_FMT_FLT, 2, 440) {}
    bool Start() override { return false; }
  };
  Session session(320, 240);
  session.audio.push_back(std::make_unique<NotStarting>());
  session.audio.back()->Init("synthetic", "synthetic", false);
  const std::string path = PathFor("notstarting.mp4");
  std::atomic<int> failures{0};
  std::atomic<bool> stoppedInCallback{false};
  session.muxer.SetFailureCallback([&](RecordFailure failure) {
    EXPECT_EQ(failure, RecordFailure::AudioEncoder);
    ++failures;
    stoppedInCallback = session.muxer.Stop() == 0;  // would deadlock under the write lock
  });
  session.Init(path);
  EXPECT_EQ(session.muxer.Start(), 0);
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(stoppedInCallback);
  EXPECT_FALSE(session.muxer.IsActive());
  EXPECT_EQ(session.muxer.Failure(), RecordFailure::AudioEncoder);
}

TEST_F(FfmpegMuxerTest, NoAudioSourcesGiveOneStream) {
  Session session(320, 240);
  const std::string path = PathFor("silent.mp4");
  const MediaSummary media = Record(session, path, {1000});
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(media.streams[0].codec, "h264");
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

TEST_F(FfmpegMuxerTest, SecondStartAndStrayResumeChangeNothing) {
  LogCapture log;
  Session session(320, 240);
  const std::string path = PathFor("twice.mp4");
  session.Init(path);
  session.muxer.Resume();  // no pause before: must not shift the timeline
  ASSERT_EQ(session.muxer.Start(), 0);
  EXPECT_EQ(session.muxer.Start(), 0);
  EXPECT_TRUE(log.Contains("ffmpegmuxer is running"));
  EXPECT_TRUE(session.muxer.IsActive());
  int64_t mark = CaptureClockNow();
  ASSERT_TRUE(RunFor(session, &mark, 1000));
  session.muxer.Stop();
  EXPECT_FALSE(session.muxer.IsActive());
  const MediaSummary media = ProbeMedia(path);
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_NEAR(media.streams[0].Start(), 0.0, 0.2);
  EXPECT_NEAR(media.streams[0].End(), 1.0, 0.2);
}

TEST_F(FfmpegMuxerTest, SecondPauseKeepsTheFirstPausesStart) {
  Session session(320, 240);
  const std::string path = PathFor("pausedtwice.mp4");
  session.Init(path);
  ASSERT_EQ(session.muxer.Start(), 0);
  int64_t mark = CaptureClockNow();
  ASSERT_TRUE(RunFor(session, &mark, 1000));
  session.muxer.Pause();
  ASSERT_TRUE(RunFor(session, &mark, 1500));
  session.muxer.Pause();  // e.g. the screen is locked while paused
  ASSERT_TRUE(RunFor(session, &mark, 500));
  session.muxer.Resume();
  ASSERT_TRUE(RunFor(session, &mark, 1000));
  session.muxer.Stop();

  const MediaSummary media = ProbeMedia(path);
  ASSERT_EQ(media.streams.size(), 1u);
  const StreamSummary& video = media.streams[0];
  EXPECT_NEAR(video.End() - video.Start(), 2.0, 0.15);
  for (size_t i = 1; i < video.pts.size(); ++i) {
    EXPECT_LE(video.Seconds(video.pts[i] - video.pts[i - 1]), 2.0 / 25 + 1e-3)
        << "video gap at " << video.Seconds(video.pts[i]) << " s";
  }
}

// A capture whose first picture is still on its way when the stop comes
// (a slow first grab, the stop pressed right after the start).
class ScreenWithoutPicture : public SyntheticScreenCapturer {
 public:
  using SyntheticScreenCapturer::SyntheticScreenCapturer;

 protected:
  // Runs, but its first grab never ends in a picture.
  void CaptureLoop() override {
    while (running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// A stop that comes while the recording still starts never leaves a file
// that does not play: before the first picture there is no file; right
// after it the file holds that picture, lasts its frame and decodes.
TEST_F(FfmpegMuxerTest, StopRightAfterTheStartLeavesAPlayableFileOrNone) {
  struct Case {
    const char* name;
    bool pictureArrives;
  };
  for (const Case& c : {Case{"before the first picture", false}, Case{"right after the first picture", true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = PathFor(c.pictureArrives ? "one-picture.mp4" : "no-picture.mp4");
    std::unique_ptr<SyntheticScreenCapturer> screen =
        c.pictureArrives ? std::make_unique<SyntheticScreenCapturer>(320, 240)
                         : std::make_unique<ScreenWithoutPicture>(320, 240);
    CaptureParams capture;
    capture.frameRate = 25;
    screen->Init(capture);
    MuxerParams params;
    params.frameRate = AVRational{25, 1};
    params.outputWidth = 320;
    params.outputHeight = 240;
    {
      FfmpegMuxer muxer;
      muxer.Init(path, screen.get(), nullptr, 0, params);
      ASSERT_EQ(muxer.Start(), 0);
      if (c.pictureArrives) {
        const int64_t deadline = CaptureClockNow() + 5000000;
        while (screen->framesDelivered == 0 && CaptureClockNow() < deadline) {
          std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_GE(screen->framesDelivered, 1u) << "the screen brought no picture in 5 s";
      }
      EXPECT_EQ(muxer.Stop(), 0);
      EXPECT_EQ(muxer.NothingRecorded(), !c.pictureArrives);
      EXPECT_EQ(muxer.Failure(), RecordFailure::None);
    }
    screen.reset();
    if (!c.pictureArrives) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path))) << "a file without a picture was left";
      continue;
    }
    const MediaSummary media = ProbeMedia(path);
    ASSERT_TRUE(media.opened);
    ASSERT_EQ(media.streams.size(), 1u);
    EXPECT_GE(media.streams[0].pts.size(), 1u);
    EXPECT_GT(media.durationSeconds, 0.0);
    const std::vector<DecodedPicture> pictures = DecodeVideo(path);
    ASSERT_GE(pictures.size(), 1u) << "the file's picture does not decode";
    EXPECT_EQ(pictures[0].width, 320);
    EXPECT_EQ(pictures[0].height, 240);
  }
}

TEST_F(FfmpegMuxerTest, StopWithoutStartWritesNothingMore) {
  Session session(320, 240);
  session.Init(PathFor("unstarted.mp4"));
  EXPECT_EQ(session.muxer.Stop(), 0);
  EXPECT_FALSE(session.muxer.IsActive());
}

}  // namespace

// What a crash, a kill or a power cut leaves: the file as it stands on the
// disk in the middle of a recording. It must play up to its last second.
TEST_F(FfmpegMuxerTest, FileTakenMidRecordingPlaysUpToItsLastSecond) {
  Session session(640, 360);
  session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  const std::string path = PathFor("live.mp4");
  const std::string snapshot = PathFor("snapshot.mp4");
  session.Init(path);
  ASSERT_EQ(session.muxer.Start(), 0);
  const double takenAt = 5.0;
  int64_t mark = CaptureClockNow();
  ASSERT_TRUE(RunFor(session, &mark, int(takenAt * 1000)));
  std::filesystem::copy_file(path, snapshot);
  ASSERT_TRUE(RunFor(session, &mark, 1000));
  ASSERT_EQ(session.muxer.Stop(), 0);

  const MediaSummary media = ProbeMedia(snapshot);
  ASSERT_TRUE(media.opened);
  ASSERT_EQ(media.streams.size(), 2u);
  const StreamSummary& video = media.streams[0];
  const StreamSummary& audio = media.streams[1];
  printf("snapshot at %.1f s: video %.3f..%.3f s, audio %.3f..%.3f s\n", takenAt, video.Start(), video.End(),
         audio.Start(), audio.End());
  EXPECT_GE(video.End(), takenAt - 2.0);
  EXPECT_GE(audio.End(), takenAt - 2.0);
  // Clean up to the last fragment, which may have been cut short.
  EXPECT_EQ(FfmpegDecodeErrors(snapshot, std::min(video.End(), audio.End()) - 1.0), "");
  EXPECT_EQ(ProbeMedia(snapshot).streams[0].codec, "h264");
}

namespace {

struct TopBox {
  std::string type;
  uint64_t offset;
  uint64_t size;
};

// The file's top-level boxes, as far as they are complete.
std::vector<TopBox> TopLevelBoxes(const std::string& data) {
  std::vector<TopBox> boxes;
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
           uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
  };
  for (size_t at = 0; at + 8 <= data.size();) {
    const uint64_t size = be32(at);
    if (size < 8 || at + size > data.size()) break;
    boxes.push_back({data.substr(at + 4, 4), at, size});
    at += size;
  }
  return boxes;
}

}  // namespace

// A file whose writing stopped part way through a fragment (a full disk) is
// cut back to its last whole fragment, and then decodes without an error
// to its end.
TEST_F(FfmpegMuxerTest, FileCutShortIsTrimmedToItsLastWholeFragment) {
  Session session(640, 360);
  session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  const std::string path = PathFor("whole.mp4");
  ASSERT_EQ(Record(session, path, {3000}).streams.size(), 2u);
  const std::string bytes = ReadBytes(path);
  const std::vector<TopBox> boxes = TopLevelBoxes(bytes);
  std::vector<uint64_t> fragmentEnds;  // where each moof + mdat pair ends
  uint64_t indexEnd = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].type == "moov") indexEnd = boxes[i].offset + boxes[i].size;
    if (boxes[i].type == "mdat" && i > 0 && boxes[i - 1].type == "moof") {
      fragmentEnds.push_back(boxes[i].offset + boxes[i].size);
    }
  }
  ASSERT_GT(indexEnd, 0u);
  ASSERT_GE(fragmentEnds.size(), 4u) << "fragments of half a second";

  const uint64_t third = fragmentEnds[2];
  uint64_t fourthMdat = 0;
  for (const TopBox& box : boxes) {
    if (box.type == "mdat" && box.offset > third && fourthMdat == 0) fourthMdat = box.offset;
  }
  ASSERT_GT(fourthMdat, third);
  struct Case {
    const char* what;
    uint64_t cutAt;
    uint64_t expected;  // size after trimming
  };
  const Case cases[] = {
      {"at a fragment's end", third, third},
      {"four bytes into a moof", third + 4, third},
      {"inside a moof", third + 20, third},
      {"right after a moof", fourthMdat, third},
      {"inside the media data", fourthMdat + 100, third},
      {"one byte short of the fragment's end", fragmentEnds[3] - 1, third},
      {"inside the first fragment", fragmentEnds[0] - 1, indexEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cut = PathFor("cut.mp4");
    WriteBytes(cut, bytes.substr(0, c.cutAt));
    EXPECT_EQ(TrimMp4ToWholeFragments(cut), int64_t(c.expected));
    EXPECT_EQ(std::filesystem::file_size(cut), c.expected);
    if (c.expected > indexEnd) {
      EXPECT_EQ(FfmpegDecodeErrors(cut), "");
      EXPECT_GT(ProbeMedia(cut).streams.at(0).End(), 1.0);
    }
  }

  // Bytes written over the middle of the file: kept only up to them.
  std::string damaged = bytes;
  damaged.replace(fragmentEnds[1], 8, "\xff\xff\xff\xf0junk", 8);
  const std::string cut = PathFor("damaged.mp4");
  WriteBytes(cut, damaged);
  EXPECT_EQ(TrimMp4ToWholeFragments(cut), int64_t(fragmentEnds[1]));
  EXPECT_EQ(FfmpegDecodeErrors(cut), "");

  // A whole file is left as it is.
  EXPECT_EQ(TrimMp4ToWholeFragments(path), int64_t(bytes.size()));
  EXPECT_EQ(ReadBytes(path), bytes);
}

// A stopped recording is an ordinary file: its length stands in its header
// and every stream is complete.
TEST_F(FfmpegMuxerTest, StoppedFileCarriesItsLengthInItsHeader) {
  Session session(640, 360);
  session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
  const std::string path = PathFor("stopped.mp4");
  const MediaSummary media = Record(session, path, {4000});
  ASSERT_EQ(media.streams.size(), 2u);
  const double length = media.streams[0].End() - media.streams[0].Start();
  const Mp4Header header = ReadMp4Header(path);
  ASSERT_TRUE(header.found);
  printf("video %.3f s, header %.3f s, fragments %.3f s, container %.3f s\n", length, header.movieSeconds,
         header.fragmentedSeconds, media.durationSeconds);
  EXPECT_NEAR(length, 4.0, 0.15);
  EXPECT_NEAR(header.movieSeconds, length, 0.05);
  if (header.fragmented) {
    EXPECT_NEAR(header.fragmentedSeconds, length, 0.05);
  }
  EXPECT_NEAR(media.durationSeconds, length, 0.1);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
}

namespace {

// White runs of at least 24 pixels across row 16 of the picture: the
// synthetic screen's moving square, once per picture.
int SquaresInTopBand(const DecodedPicture& picture) {
  int squares = 0;
  int run = 0;
  for (int x = 0; x <= picture.width; ++x) {
    const uint8_t* p = x < picture.width ? picture.At(x, 16) : nullptr;
    if (p != nullptr && p[0] > 200 && p[1] > 200 && p[2] > 200) {
      ++run;
      continue;
    }
    if (run >= 24) ++squares;
    run = 0;
  }
  return squares;
}

// By default (a constant frame rate) every slot has a picture, also those
// in which nothing changed; at the variable rate with no repeat interval,
// every frame the capture brings is encoded.
TEST_F(FfmpegMuxerTest, StillScreenHasAPictureInEverySlotByDefault) {
  for (bool variable : {false, true}) {
    SCOPED_TRACE(variable ? "variable rate, repeat interval 0" : "default");
    Session session(320, 240);
    session.screen.SetStill(true);
    session.screen.SetReportsDamage(true);
    if (variable) {
      session.params.variableFrameRate = true;
      session.params.repeatUnchangedEvery = 0;
    }
    const std::string path = PathFor("default.mp4");
    const MediaSummary media = Record(session, path, {1000});
    ASSERT_EQ(media.streams.size(), 1u);
    const StreamSummary& video = media.streams[0];
    EXPECT_NEAR(double(video.pts.size()), 25.0, variable ? 3.0 : 1.0);
    EXPECT_EQ(session.muxer.Stats().videoFramesUnchanged, 0u);
    if (!variable) {
      for (size_t i = 1; i < video.pts.size(); ++i) EXPECT_EQ(video.pts[i] - video.pts[i - 1], 3600) << i;
      EXPECT_NEAR(video.End(), 1.0, 0.045);
      EXPECT_EQ(video.avgFrameRate.num, 25);
      EXPECT_EQ(video.avgFrameRate.den, 1);
    }
    for (const DecodedPicture& picture : DecodeVideo(path)) EXPECT_EQ(SquaresInTopBand(picture), 1) << picture.seconds;
  }
}

TEST_F(FfmpegMuxerTest, StillScreenIsEncodedRarelyAndLastsToTheEnd) {
  for (bool watermark : {false, true}) {
    SCOPED_TRACE(watermark ? "with a watermark" : "without a watermark");
    Session session(320, 240);
    session.screen.SetStill(true);
    session.screen.SetReportsDamage(true);
    session.params.variableFrameRate = true;
    session.params.repeatUnchangedEvery = 500000;
    if (watermark) session.params.watermark = {"Quillon", "", "#ffff00"};
    session.AddTone({48000, AV_SAMPLE_FMT_FLT, 2, 440});
    const std::string path = PathFor("still.mp4");
    const MediaSummary media = Record(session, path, {2600});
    ASSERT_EQ(media.streams.size(), 2u);
    const StreamSummary& video = media.streams[0];
    const StreamSummary& audio = media.streams[1];
    const MuxerStats stats = session.muxer.Stats();
    printf("%zu pictures in the file, %llu unchanged frames not encoded, video %.3f s, audio %.3f s\n",
           video.pts.size(), static_cast<unsigned long long>(stats.videoFramesUnchanged), video.End(), audio.End());
    // Two pictures a second, and one to close the video at its last frame.
    EXPECT_GE(video.pts.size(), 5u);
    EXPECT_LE(video.pts.size(), 8u);
    EXPECT_GE(stats.videoFramesUnchanged, 50u);
    EXPECT_NEAR(video.End(), 2.6, 0.2) << "the video lasts as long as the recording";
    EXPECT_LE(std::abs(audio.End() - video.End()), 1024.0 / 44100);
    ExpectStrictlyIncreasing(video.pts, "video pts");
    EXPECT_EQ(FfmpegDecodeErrors(path), "");
    for (const DecodedPicture& picture : DecodeVideo(path)) {
      EXPECT_EQ(SquaresInTopBand(picture), 1) << picture.seconds;
    }
  }
}

// The left edge of the one square in the top band; -1 unless there is
// exactly one.
int SquareLeft(const DecodedPicture& picture) {
  if (SquaresInTopBand(picture) != 1) return -1;
  for (int x = 0; x < picture.width; ++x) {
    const uint8_t* p = picture.At(x, 16);
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) return x;
  }
  return -1;
}

// An encoder that lets pictures pile up in its queue before it takes them,
// as one that keeps pictures in flight does: a picture then goes into room
// other than where the picture before it lies.
class LaggingEncoder : public X264Encoder {
 protected:
  void Run() override {
    std::this_thread::sleep_for(milliseconds(90));
    X264Encoder::Run();
  }
};

// An encoder that stops taking pictures for 1.5 s once, at its first
// picture: longer than its queue holds at 25 fps.
class StallingEncoder : public X264Encoder {
 protected:
  void Run() override {
    if (!stalled_.exchange(true)) std::this_thread::sleep_for(milliseconds(1500));
    X264Encoder::Run();
  }

 private:
  std::atomic<bool> stalled_{false};
};

// Pictures that find the encoder's queue full are dropped and counted; at
// the constant rate their slots get the picture before, so the file still
// has a picture in every slot, up to the stop, and decodes cleanly.
TEST_F(FfmpegMuxerTest, AFullQueueDropsAndTheKeptPictureFillsTheSlots) {
  SetVideoEncoderFactory([] { return std::make_unique<FinalEncoder<StallingEncoder>>(); });
  struct RestoreEncoder {
    ~RestoreEncoder() { SetVideoEncoderFactory({}); }
  } restore;
  Session session(320, 240);
  const std::string path = PathFor("stalled.mp4");
  const MediaSummary media = Record(session, path, {3500});
  ASSERT_EQ(media.streams.size(), 1u);
  EXPECT_EQ(FfmpegDecodeErrors(path), "");
  const MuxerStats stats = session.muxer.Stats();
  EXPECT_GT(stats.videoFramesDropped, 0u) << "the stall outlasts the queue";
  EXPECT_GT(stats.videoFramesRepeated, 0u);
  const StreamSummary& video = media.streams[0];
  for (size_t i = 1; i < video.pts.size(); ++i) {
    EXPECT_EQ(video.pts[i] - video.pts[i - 1], 3600) << "a slot without a picture at " << video.Seconds(video.pts[i]);
  }
  EXPECT_NEAR(video.End() - video.Start(), 3.5, 0.15);
}

// The encoder gets pictures brought up to date from what changed. The
// screen changes during a pause (the square jumps to the left edge, then
// stands still): those frames never reach the file, and what they changed
// must still be in the pictures after the pause.
TEST_F(FfmpegMuxerTest, ChangedPartsKeepEveryPictureWhole) {
  struct Case {
    bool reportsDamage;
    bool encoderLags;
    bool variableFrameRate;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, true}, Case{true, true, true},
                       Case{true, false, false}, Case{true, true, false}}) {
    const bool reportsDamage = c.reportsDamage;
    SCOPED_TRACE(std::string(reportsDamage ? "changes reported" : "whole frames") +
                 (c.encoderLags ? ", an encoder that lags" : "") +
                 (c.variableFrameRate ? ", variable rate" : ", constant rate"));
    if (c.encoderLags) SetVideoEncoderFactory([] { return std::make_unique<FinalEncoder<LaggingEncoder>>(); });
    struct RestoreEncoder {
      ~RestoreEncoder() { SetVideoEncoderFactory({}); }
    } restore;
    Session session(320, 240);
    session.screen.SetReportsDamage(reportsDamage);
    session.params.variableFrameRate = c.variableFrameRate;
    session.params.repeatUnchangedEvery = 500000;
    const std::string path = PathFor("changes.mp4");
    session.Init(path);
    ASSERT_EQ(session.muxer.Start(), 0);
    int64_t mark = CaptureClockNow();
    ASSERT_TRUE(RunFor(session, &mark, 1000));
    session.muxer.Pause();
    ASSERT_TRUE(RunFor(session, &mark, 100));
    session.screen.SetStill(true);
    ASSERT_TRUE(RunFor(session, &mark, 200));
    session.muxer.Resume();
    ASSERT_TRUE(RunFor(session, &mark, 1000));
    ASSERT_EQ(session.muxer.Stop(), 0);

    const std::vector<DecodedPicture> pictures = DecodeVideo(path);
    ASSERT_GE(pictures.size(), 20u);
    int wrong = 0;
    for (const DecodedPicture& picture : pictures) {
      // Moving before the pause; at the left edge from the resume on.
      const bool afterPause = picture.seconds > 1.05;
      const int left = SquareLeft(picture);
      const bool right = afterPause ? left == 0 : left >= 0;
      if (!right && ++wrong <= 3) ADD_FAILURE() << "picture at " << picture.seconds << ": square at " << left;
    }
    EXPECT_EQ(wrong, 0) << "of " << pictures.size();
    if (c.variableFrameRate) {
      EXPECT_EQ(session.muxer.Stats().videoFramesUnchanged > 0, reportsDamage);
    } else {
      // Every slot, across the pause too.
      EXPECT_EQ(session.muxer.Stats().videoFramesUnchanged, 0u);
      const StreamSummary video = ProbeMedia(path).streams.at(0);
      for (size_t i = 1; i < video.pts.size(); ++i) EXPECT_EQ(video.pts[i] - video.pts[i - 1], 3600) << i;
    }
  }
}

}  // namespace
