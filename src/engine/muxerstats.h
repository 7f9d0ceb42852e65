#pragma once

#include <cstdint>

// Figures of a recording, for statistics.
struct MuxerStats {
  uint64_t videoFramesEncoded = 0;
  uint64_t videoFramesDropped = 0;  // the encoder queue had no room
  uint64_t videoFramesMerged = 0;   // a second frame within one frame interval
  uint64_t videoFramesUnchanged = 0;  // not encoded: the screen had not changed (variable rate)
  uint64_t videoFramesRepeated = 0;   // slots no frame came for, given the picture before (constant rate)
  uint64_t videoPacketsWritten = 0;
  uint64_t audioFramesEncoded = 0;  // AAC frames
  uint64_t audioSamplesEncoded = 0;
  uint64_t audioFramesDropped = 0;  // the encoder queue had no room
  uint64_t audioPacketsWritten = 0;
  uint64_t silenceSamplesInserted = 0;
};
