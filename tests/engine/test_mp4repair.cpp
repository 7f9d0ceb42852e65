// Finishing interrupted recordings, on files a real recording leaves: the
// file as it stands on the disk after a kill (the header as the recording
// wrote it, the fragments up to the last one), cut at various places, and
// files that are not ours.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <QTemporaryDir>

#include "capture/captureclock.h"
#include "core/appsettings.h"
#include "core/filelock.h"
#include "engine/ffmpegmuxer.h"
#include "engine/mp4fragments.h"
#include "engine/mp4repair.h"
#include "support/filebytes.h"
#include "support/mediaprobe.h"
#include "support/syntheticaudio.h"
#include "support/syntheticscreen.h"

namespace {

uint32_t Be32(const std::string& data, size_t at) {
  return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
         uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
}

struct TopBox {
  std::string type;
  size_t offset;
  size_t size;
  size_t End() const { return offset + size; }
};

std::vector<TopBox> TopLevelBoxes(const std::string& data) {
  std::vector<TopBox> boxes;
  for (size_t at = 0; at + 8 <= data.size();) {
    const size_t size = Be32(data, at);
    if (size < 8 || at + size > data.size()) break;
    boxes.push_back({data.substr(at + 4, 4), at, size});
    at += size;
  }
  return boxes;
}

const TopBox* FindBox(const std::vector<TopBox>& boxes, const char* type) {
  for (const TopBox& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// One 3 s recording of a moving picture and a tone through the muxer, made
// once: the stopped file, and the header as it stood during the recording
// (before the stop wrote the lengths into it).
struct Recording {
  std::string stopped;       // the file as a stop leaves it
  std::string headerBefore;  // its ftyp + moov during the recording
  std::string interrupted;   // what a kill right after the last fragment leaves
  std::vector<size_t> fragmentEnds;
};

Recording* recording = nullptr;

class Mp4RepairTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    AppSettings::Instance().Init();
    static QTemporaryDir dir;
    const std::string path = dir.filePath("stopped.mp4").toStdString();
    SyntheticScreenCapturer screen(320, 240);
    CaptureParams capture;
    capture.frameRate = 25;
    screen.Init(capture);
    screen.SetScheduledTimestamps(true);
    SyntheticAudioCapturer tone(48000, AV_SAMPLE_FMT_FLT, 2, 440);
    tone.Init("synthetic", "synthetic", false);
    AudioCapturer* sources[] = {&tone};
    MuxerParams params;
    params.frameRate = AVRational{25, 1};
    params.outputWidth = 320;
    params.outputHeight = 240;
    auto muxer = std::make_unique<FfmpegMuxer>();
    muxer->Init(path, &screen, sources, 1, params);
    ASSERT_EQ(muxer->Start(), 0);
    recording = new Recording;
    // The index goes into the file with the first fragment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recording->headerBefore.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string bytes = ReadBytes(path);
      const std::vector<TopBox> boxes = TopLevelBoxes(bytes);
      if (const TopBox* moov = FindBox(boxes, "moov")) recording->headerBefore = bytes.substr(0, moov->End());
    }
    // Three seconds more, once both sources have handed them on.
    const int64_t until = CaptureClockNow() + 3000000;
    auto handedOn = [&] { return screen.DeliveredUpTo(until) && tone.DeliveredUntil() >= until; };
    while (!handedOn() && CaptureClockNow() < until + 5000000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(handedOn()) << "the sources had not delivered 3 s more 8 s later";
    muxer->Stop();
    muxer.reset();
    ASSERT_FALSE(recording->headerBefore.empty()) << "no index in the file after 10 s";
    recording->stopped = ReadBytes(path);
    const std::vector<TopBox> boxes = TopLevelBoxes(recording->stopped);
    const TopBox* mfra = FindBox(boxes, "mfra");
    ASSERT_NE(mfra, nullptr) << "a stop ends the file with the fragment index";
    for (const TopBox& box : boxes) {
      if (box.type == "mdat") recording->fragmentEnds.push_back(box.End());
    }
    recording->interrupted = recording->headerBefore +
                             recording->stopped.substr(recording->headerBefore.size(),
                                                       mfra->offset - recording->headerBefore.size());
  }

  static void TearDownTestSuite() {
    delete recording;
    recording = nullptr;
  }

  std::string PathFor(const char* name) const { return dir_.filePath(name).toStdString(); }

  QTemporaryDir dir_;
};

// The fragment index's entries: {track, time, moof offset}.
struct IndexEntry {
  uint32_t track;
  int64_t time;
  uint64_t moof;
};

std::vector<IndexEntry> FragmentIndexEntries(const std::string& file) {
  std::vector<IndexEntry> entries;
  const std::vector<TopBox> boxes = TopLevelBoxes(file);
  const TopBox* mfra = FindBox(boxes, "mfra");
  if (mfra == nullptr) return entries;
  for (size_t at = mfra->offset + 8; at + 8 <= mfra->End();) {
    const size_t size = Be32(file, at);
    if (size < 8) break;
    if (file.compare(at + 4, 4, "tfra") == 0 && uint8_t(file[at + 8]) == 1) {
      const uint32_t track = Be32(file, at + 12);
      const uint32_t count = Be32(file, at + 20);
      for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = at + 24 + i * 19;
        entries.push_back({track, int64_t(uint64_t(Be32(file, entry)) << 32 | Be32(file, entry + 4)),
                           uint64_t(Be32(file, entry + 8)) << 32 | Be32(file, entry + 12)});
      }
    }
    at += size;
  }
  return entries;
}

}  // namespace

// What a kill after the last fragment leaves becomes what the stop wrote:
// byte for byte the same lengths in the header and the same fragments, and
// an index of the same size and entries. FFmpeg's writer times the video's
// entries from the first picture's timestamp before it was moved to 0 (a
// fraction of a frame later), which the file does not hold: the repair
// times them where the file says they play.
TEST_F(Mp4RepairTest, InterruptedFileIsFinishedAsAStopFinishesIt) {
  ASSERT_GE(recording->fragmentEnds.size(), 5u) << "fragments of half a second";
  const std::string path = PathFor("killed.mp4");
  WriteBytes(path, recording->interrupted);
  const Mp4Layout before = ReadMp4Layout(path, false);
  EXPECT_FALSE(before.hasLengths);
  EXPECT_EQ(before.encodingTool, kRecordingTool);

  const Mp4Repair repair = RepairInterruptedRecording(path);
  printf("%s\n", repair.message.c_str());
  ASSERT_EQ(repair.result, Mp4RepairResult::Repaired) << repair.message;
  EXPECT_EQ(repair.cutBytes, 0u);
  EXPECT_EQ(repair.fragments, int(recording->fragmentEnds.size()));
  const std::string repaired = ReadBytes(path);
  const std::string& stopped = recording->stopped;
  ASSERT_EQ(repaired.size(), stopped.size());
  const size_t indexAt = recording->interrupted.size();
  EXPECT_TRUE(repaired.compare(0, indexAt, stopped, 0, indexAt) == 0) << "header and fragments differ";
  const std::vector<IndexEntry> ours = FragmentIndexEntries(repaired);
  const std::vector<IndexEntry> ffmpegs = FragmentIndexEntries(stopped);
  ASSERT_EQ(ours.size(), ffmpegs.size());
  ASSERT_EQ(ours.size(), 2 * recording->fragmentEnds.size()) << "every fragment of both tracks";
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ours[i].track, ffmpegs[i].track);
    EXPECT_EQ(ours[i].moof, ffmpegs[i].moof);
    if (ours[i].track == 1) {
      EXPECT_NEAR(double(ours[i].time), double(ffmpegs[i].time), 90000 / 25 / 2) << "within half a frame";
    } else {
      EXPECT_EQ(ours[i].time, ffmpegs[i].time);
    }
  }
  EXPECT_NEAR(ReadMp4Header(path).movieSeconds, repair.seconds, 0.001);
  EXPECT_NEAR(repair.seconds, 3.0, 0.8);
}

// Cut anywhere: what is whole stays and is finished, the rest goes; a file
// with its index but no fragment yet is finished as an empty recording.
TEST_F(Mp4RepairTest, FileCutAnywhereKeepsEveryWholeFragmentAndIsFinished) {
  const std::vector<size_t>& ends = recording->fragmentEnds;
  ASSERT_GE(ends.size(), 4u);
  const size_t header = recording->headerBefore.size();
  struct Case {
    const char* what;
    size_t cutAt;
    size_t kept;  // bytes of the interrupted file left before the index
  };
  const Case cases[] = {
      {"in the middle of the last fragment's media", (ends[ends.size() - 2] + ends.back()) / 2, ends[ends.size() - 2]},
      {"eight bytes into a fragment", ends[2] + 8, ends[2]},
      {"at a fragment's end", ends[2], ends[2]},
      {"inside the first fragment", ends[0] - 5, header},
      {"with no fragment at all", header, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathFor("cut.mp4");
    WriteBytes(path, recording->interrupted.substr(0, c.cutAt));
    const Mp4Repair repair = RepairInterruptedRecording(path);
    printf("%s: %s\n", c.what, repair.message.c_str());
    ASSERT_EQ(repair.result, Mp4RepairResult::Repaired) << repair.message;
    EXPECT_EQ(repair.cutBytes, c.cutAt - c.kept);
    const std::string repaired = ReadBytes(path);
    ASSERT_GT(repaired.size(), c.kept);
    EXPECT_EQ(repaired.substr(header, c.kept - header), recording->interrupted.substr(header, c.kept - header))
        << "the fragments are kept as they were";
    const std::vector<TopBox> boxes = TopLevelBoxes(repaired);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().type, "mfra");
    EXPECT_EQ(boxes.back().End(), repaired.size());
    EXPECT_EQ(Be32(repaired, repaired.size() - 4), boxes.back().size) << "the mfro gives the mfra's size";

    const Mp4Header read = ReadMp4Header(path);
    EXPECT_NEAR(read.movieSeconds, repair.seconds, 0.001);
    EXPECT_NEAR(read.fragmentedSeconds, repair.seconds, 0.001);
    if (c.kept > header) {
      const MediaSummary media = ProbeMedia(path);
      ASSERT_EQ(media.streams.size(), 2u);
      EXPECT_NEAR(media.durationSeconds, repair.seconds, 0.05);
      EXPECT_NEAR(media.streams[0].End() - media.streams[0].Start(), repair.seconds, 0.1);
      EXPECT_EQ(FfmpegDecodeErrors(path), "");
    } else {
      EXPECT_EQ(repair.seconds, 0);
    }

    // Finished is finished: a second run changes nothing.
    const Mp4Repair again = RepairInterruptedRecording(path);
    EXPECT_EQ(again.result, Mp4RepairResult::AlreadyFinished) << again.message;
    EXPECT_TRUE(ReadBytes(path) == repaired);
  }
}

// Files that are not unfinished recordings of ours are not touched.
TEST_F(Mp4RepairTest, FilesThatAreNotOursAreLeftByteForByte) {
  std::string otherTool = recording->interrupted;
  const size_t tag = otherTool.find(kRecordingTool);
  ASSERT_NE(tag, std::string::npos);
  otherTool.replace(tag, 7, "Lavf59.");  // the same file from another program
  std::string classic = recording->stopped;
  const std::vector<TopBox> boxes = TopLevelBoxes(classic);
  const TopBox* moov = FindBox(boxes, "moov");
  ASSERT_NE(moov, nullptr);
  const size_t mvex = classic.find("mvex", moov->offset);
  ASSERT_NE(mvex, std::string::npos);
  classic.replace(mvex, 4, "free");  // no longer fragmented
  struct Case {
    const char* what;
    std::string bytes;
    Mp4RepairResult expected;
  };
  const Case cases[] = {
      {"an unfinished fragmented MP4 of another program", otherTool, Mp4RepairResult::NotOurs},
      {"an MP4 that is not fragmented", classic, Mp4RepairResult::NotOurs},
      {"the type box only", recording->headerBefore.substr(0, TopLevelBoxes(recording->headerBefore)[0].size),
       Mp4RepairResult::NotOurs},
      {"an index cut short", recording->headerBefore.substr(0, recording->headerBefore.size() - 10),
       Mp4RepairResult::NotOurs},
      {"a text file", std::string("just some text, not a box\n"), Mp4RepairResult::NotOurs},
      {"an empty file", std::string(), Mp4RepairResult::NotOurs},
      {"a stopped recording", recording->stopped, Mp4RepairResult::AlreadyFinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathFor("other.mp4");
    WriteBytes(path, c.bytes);
    const auto written = std::filesystem::last_write_time(std::filesystem::u8path(path));
    const Mp4Repair repair = RepairInterruptedRecording(path);
    printf("%s: %s\n", c.what, repair.message.c_str());
    EXPECT_EQ(repair.result, c.expected) << repair.message;
    EXPECT_TRUE(ReadBytes(path) == c.bytes);
    EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::u8path(path)), written);
  }
  EXPECT_EQ(RepairInterruptedRecording(PathFor("missing.mp4")).result, Mp4RepairResult::Unreadable);
}

// A recording that holds nothing (its index and no fragment: what a kill
// right after the start leaves) is finished once, as lasting nothing; from
// then on it is a finished file, left as it is at every later start.
TEST_F(Mp4RepairTest, RecordingWithoutFragmentsIsFinishedOnceThenLeft) {
  const std::string path = PathFor("nothing.mp4");
  WriteBytes(path, recording->headerBefore);
  const Mp4Repair first = RepairInterruptedRecording(path);
  EXPECT_EQ(first.result, Mp4RepairResult::Repaired) << first.message;
  EXPECT_EQ(first.fragments, 0);
  EXPECT_EQ(first.seconds, 0);
  const std::string finished = ReadBytes(path);
  for (int again = 0; again < 2; ++again) {
    const Mp4Repair next = RepairInterruptedRecording(path);
    EXPECT_EQ(next.result, Mp4RepairResult::AlreadyFinished) << next.message;
    EXPECT_TRUE(ReadBytes(path) == finished) << "changed again";
  }
}

// A recorder holds the lock on its file until it is finished: whoever finds
// the file in the meantime leaves it alone.
TEST_F(Mp4RepairTest, FileARecorderHoldsIsLeftAlone) {
  const std::string path = PathFor("recording.mp4");
  WriteBytes(path, recording->interrupted);
  FileLock recorder;
  ASSERT_EQ(recorder.TryLock(path), FileLock::Result::Locked);
  FileLock other;
  EXPECT_EQ(other.TryLock(path), FileLock::Result::HeldElsewhere);
  const Mp4Repair repair = RepairInterruptedRecording(path);
  EXPECT_EQ(repair.result, Mp4RepairResult::InUse) << repair.message;
  EXPECT_TRUE(ReadBytes(path) == recording->interrupted);
  recorder.Unlock();
  EXPECT_EQ(RepairInterruptedRecording(path).result, Mp4RepairResult::Repaired);
}

// A recording told to replace a file that a recorder holds does not start,
// and leaves that file as it was.
TEST_F(Mp4RepairTest, RecordingToAFileAnotherRecorderHoldsIsRefused) {
  const std::string path = PathFor("taken.mp4");
  WriteBytes(path, recording->interrupted);
  FileLock recorder;
  ASSERT_EQ(recorder.TryLock(path), FileLock::Result::Locked);
  SyntheticScreenCapturer screen(320, 240);
  CaptureParams capture;
  capture.frameRate = 25;
  screen.Init(capture);
  MuxerParams params;
  params.frameRate = AVRational{25, 1};
  params.outputWidth = 320;
  params.outputHeight = 240;
  params.overwrite = true;
  FfmpegMuxer muxer;
  muxer.Init(path, &screen, nullptr, 0, params);
  EXPECT_EQ(muxer.Start(), -1);
  EXPECT_EQ(muxer.Failure(), RecordFailure::OutputFile);
  EXPECT_TRUE(ReadBytes(path) == recording->interrupted);
}
