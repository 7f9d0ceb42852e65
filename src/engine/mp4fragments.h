#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a fragmented MP4 (ftyp, an index without samples, then moof + mdat
// fragments, and an mfra fragment index when it was finished) holds, read
// from its boxes without changing a byte of it.

struct Mp4Track {
  uint32_t id = 0;
  uint32_t timescale = 0;    // of its media (mdhd)
  int64_t editStart = 0;     // media time its presentation starts at (the edit list's)
  uint32_t defaultSampleDuration = 0;  // trex
  int64_t firstDecodeTime = -1;        // of its first sample; -1 without samples
  int64_t endDecodeTime = 0;           // where its last sample ends
  struct FragmentStart {
    int64_t time;         // presentation time of the fragment's first sample, media time scale
    uint64_t moofOffset;  // where the fragment's moof starts in the file
  };
  std::vector<FragmentStart> fragments;

  // How long the track lasts: its first sample's start to its last's end.
  double Seconds() const;
};

struct Mp4Layout {
  bool opened = false;
  bool hasIndex = false;     // an ftyp and then a whole moov
  bool fragmented = false;   // the moov has an mvex
  bool hasLengths = false;   // the mvex has an mehd: the lengths were written
  std::string encodingTool;  // the moov's "©too" tag; empty without one
  double headerSeconds = 0;  // the movie header's length
  std::vector<Mp4Track> tracks;  // in the order of the moov's trak boxes
  int fragments = 0;             // whole moof + mdat pairs
  bool hasFragmentIndex = false; // a whole mfra closes the file
  uint64_t fileSize = 0;
  // Where the last whole box ends: ftyp, moov, moof + mdat pairs, free
  // boxes and an mfra, in that order. Anything after it (a fragment written
  // only in part, bytes that are not a box) is not whole.
  uint64_t wholeEnd = 0;
};

// readFragments: also read every fragment's moof (the tracks' times and
// fragments); without it only the header is read.
Mp4Layout ReadMp4Layout(const std::string& path, bool readFragments);
