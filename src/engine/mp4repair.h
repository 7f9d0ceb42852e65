#pragma once

#include <cstdint>
#include <string>

// A recording is written as a fragmented MP4 whose header gets the lengths
// only when the recording stops (WriteMp4Durations). One that a crash, a
// kill or a power cut interrupted plays, but says it lasts nothing, and
// players that scan its fragments show a wrong seek bar. This finishes
// such a file in place, as a stop would have: a fragment written only in
// part is cut off (TrimMp4ToWholeFragments; nothing whole goes), the
// fragment index (an mfra with a tfra per track and an mfro, as FFmpeg's
// MP4 writer puts at the end of a stopped recording) is added at the end,
// and the lengths the fragments hold go into the header.
//
// Only our own recordings are touched: a fragmented MP4 whose header names
// kRecordingTool as the program that wrote it and has no lengths yet. A
// file that a recorder still writes is left alone: recorders hold a
// FileLock on their file from its creation until it is finished.

// What the muxer writes as the file's encoding tool ("©too").
extern const char kRecordingTool[];

enum class Mp4RepairResult {
  Repaired,         // finished now
  AlreadyFinished,  // the lengths are in its header: nothing to do
  InUse,            // a recorder holds it
  NotOurs,          // not an unfinished recording of ours; not touched
  Unreadable,       // cannot be opened
  Failed,           // could not be written (it still plays as it did)
};

struct Mp4Repair {
  Mp4RepairResult result = Mp4RepairResult::Unreadable;
  std::string message;   // what was found and done, in a sentence
  double seconds = 0;    // how long the file lasts (Repaired, AlreadyFinished)
  uint64_t cutBytes = 0; // of a fragment written only in part
  int fragments = 0;
};

// Takes the file's lock for the time it works; a file whose lock another
// holds is InUse.
Mp4Repair RepairInterruptedRecording(const std::string& path);

// The same without the lock, for the recorder that holds it (after a write
// failure ended its recording).
Mp4Repair FinishRecordingFile(const std::string& path);
