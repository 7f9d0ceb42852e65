/*
 * Finishes a fragmented recording that was stopped before its end was written. The header is
 * examined first, and a file that is finished already or not a recording of this program is
 * refused untouched. Otherwise the incomplete tail is cut off, the file is read again with its
 * fragments, a fragment index is appended if there is none, and the lengths go into the header
 * last. That last step is what marks a file as finished, so a run that stops earlier can be
 * repeated.
 */
#include "engine/mp4repair.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/filelock.h"
#include "engine/mp4durations.h"
#include "engine/mp4fragments.h"
#include "engine/mp4trim.h"

const char kRecordingTool[] = "Quillon";

namespace {

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

void Put64(std::vector<uint8_t>* out, uint64_t v) {
  Put32(out, uint32_t(v >> 32));
  Put32(out, uint32_t(v));
}

void PutType(std::vector<uint8_t>* out, const char* type) { out->insert(out->end(), type, type + 4); }

// The size covers everything from at to the end of the vector, so this has to run once the box is
// complete and before anything is added behind it.
void SetSize(std::vector<uint8_t>* out, size_t at) {
  const uint32_t size = uint32_t(out->size() - at);
  for (int i = 0; i < 4; ++i) (*out)[at + i] = uint8_t(size >> (24 - 8 * i));
}

// The fragment index as FFmpeg's MP4 writer lays it out at the end of a
// stopped recording: a version-1 tfra per track that has fragments (each
// entry: the presentation time of the fragment's first sample, where its
// moof starts, and traf, trun and sample numbers of one byte each, all 1),
// then the mfro with the size of the whole mfra.
std::vector<uint8_t> FragmentIndex(const Mp4Layout& layout) {
  std::vector<uint8_t> mfra;
  // A placeholder, filled in by SetSize at the end, when the length is known; each tfra does the
  // same.
  Put32(&mfra, 0);
  PutType(&mfra, "mfra");
  for (const Mp4Track& track : layout.tracks) {
    if (track.fragments.empty()) continue;
    const size_t tfra = mfra.size();
    Put32(&mfra, 0);
    PutType(&mfra, "tfra");
    Put32(&mfra, 0x01000000);  // version 1, no flags
    Put32(&mfra, track.id);
    Put32(&mfra, 0);  // one byte each for the traf, trun and sample numbers
    Put32(&mfra, uint32_t(track.fragments.size()));
    for (const Mp4Track::FragmentStart& fragment : track.fragments) {
      Put64(&mfra, uint64_t(fragment.time));
      Put64(&mfra, fragment.moofOffset);
      mfra.insert(mfra.end(), {1, 1, 1});
    }
    SetSize(&mfra, tfra);
  }
  Put32(&mfra, 16);
  PutType(&mfra, "mfro");
  Put32(&mfra, 0);
  // The 4 counts this field itself. One track with two fragments gives 8 for the mfra header, 24 +
  // 2 * 19 = 62 for the tfra and 16 for the mfro, 86 in all; 82 are in place here. A reader takes
  // this number from the file's last four bytes to step back to the start of the mfra.
  Put32(&mfra, uint32_t(mfra.size() + 4));
  SetSize(&mfra, 0);
  return mfra;
}

bool AppendAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for reading as well as writing keeps the existing content and creates no file when
  // there is none.
  std::fstream file(std::filesystem::u8path(path), std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  file.seekp(std::streamoff(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushed before the state is tested, so that a full disk is reported here and not lost when the
  // stream closes.
  file.flush();
  return bool(file);
}

std::string Seconds(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

Mp4Repair Refuse(Mp4RepairResult result, const std::string& message) {
  Mp4Repair repair;
  repair.result = result;
  repair.message = message;
  return repair;
}

// What the header says of the file, before anything is written.
bool Examine(const Mp4Layout& layout, Mp4Repair* verdict) {
  if (!layout.opened) {
    *verdict = Refuse(Mp4RepairResult::Unreadable, "cannot be read");
    return false;
  }
  if (!layout.hasIndex) {
    *verdict = Refuse(Mp4RepairResult::NotOurs, "has no complete MP4 index: not a recording that can be finished");
    return false;
  }
  // This comes before the check of the writing program, so a fragmented file of any origin that
  // has its lengths is reported as finished.
  if (layout.fragmented && layout.hasLengths) {
    *verdict = Refuse(Mp4RepairResult::AlreadyFinished, "is finished already: its header says it lasts " +
                                                            Seconds(layout.headerSeconds));
    verdict->seconds = layout.headerSeconds;
    return false;
  }
  // rfind from position 0 tests for a prefix, so a tag with more text after kRecordingTool is
  // accepted and an empty one is not.
  if (!layout.fragmented || layout.encodingTool.rfind(kRecordingTool, 0) != 0) {
    *verdict = Refuse(Mp4RepairResult::NotOurs, "is not an unfinished recording of this program; left as it is");
    return false;
  }
  return true;
}

}  // namespace

// Takes no lock itself: RepairInterruptedRecording locks the file first, and Mp4Output::Finish
// calls this after closing its file and before unlocking.
Mp4Repair FinishRecordingFile(const std::string& path) {
  const Mp4Layout found = ReadMp4Layout(path, false);
  Mp4Repair repair;
  if (!Examine(found, &repair)) return repair;

  if (found.wholeEnd < found.fileSize) {
    // The trim works out the end by itself; a result other than the one found above means the two
    // disagree about the file, and nothing more is written.
    if (TrimMp4ToWholeFragments(path) != int64_t(found.wholeEnd)) {
      return Refuse(Mp4RepairResult::Failed, "could not cut off its unfinished last fragment");
    }
    repair.cutBytes = found.fileSize - found.wholeEnd;
  }
  // Read again because the times of the fragments are needed now, and to confirm that the file
  // ends exactly at its last whole box. If it grew or shrank meanwhile, an index written at the
  // old end could land in the wrong place.
  const Mp4Layout layout = ReadMp4Layout(path, true);
  if (layout.fileSize != found.wholeEnd || !layout.hasIndex) {
    return Refuse(Mp4RepairResult::Failed, "changed while it was being finished");
  }
  // Without room for the index (a full disk) the lengths still go in: they
  // take no room, and they are what players need.
  bool indexAdded = false;
  if (!layout.hasFragmentIndex) {
    indexAdded = AppendAt(path, layout.fileSize, FragmentIndex(layout));
    if (!indexAdded) {
      std::error_code error;
      // Takes away whatever part of the index was written, so that the file ends with its last
      // whole box again.
      std::filesystem::resize_file(std::filesystem::u8path(path), layout.fileSize, error);
      LOG(ERROR) << "writing the fragment index of " << path << " failed";
    }
  }
  std::vector<double> seconds;
  for (const Mp4Track& track : layout.tracks) {
    // One entry per track, even one of 0 for a track without samples, since WriteMp4Durations
    // matches them by position. The length reported is the longest: 10.000 and 10.021 give 10.021
    // s.
    seconds.push_back(track.Seconds());
    repair.seconds = std::max(repair.seconds, track.Seconds());
  }
  if (!WriteMp4Durations(path, seconds)) {
    return Refuse(Mp4RepairResult::Failed, "could not write the lengths into its header");
  }
  repair.result = Mp4RepairResult::Repaired;
  repair.fragments = layout.fragments;
  repair.message = "finished: " + Seconds(repair.seconds) + " in " + std::to_string(layout.fragments) +
                   " fragments; the lengths are in its header";
  if (indexAdded) repair.message += ", the fragment index at its end";
  if (!layout.hasFragmentIndex && !indexAdded) repair.message += "; no room for the fragment index";
  if (repair.cutBytes > 0) {
    repair.message += "; cut off " + std::to_string(repair.cutBytes) + " bytes of a fragment written only in part";
  }
  LOG(INFO) << path << " " << repair.message;
  return repair;
}

Mp4Repair RepairInterruptedRecording(const std::string& path) {
  FileLock lock;
  // Tried once without waiting, unlike Mp4Output::LockFile, which retries for about a second: a
  // lock held here usually belongs to a recording still running. The lock is declared outside the
  // switch so that it lasts through FinishRecordingFile.
  switch (lock.TryLock(path)) {
    case FileLock::Result::Locked:
      break;
    case FileLock::Result::HeldElsewhere:
      return Refuse(Mp4RepairResult::InUse, "is being recorded; left as it is");
    case FileLock::Result::CannotOpen:
      return Refuse(Mp4RepairResult::Unreadable, "cannot be opened");
  }
  return FinishRecordingFile(path);
}
