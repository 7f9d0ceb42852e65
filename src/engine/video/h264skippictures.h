#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pictures that repeat the picture before, written without the encoder: a
// P picture of one slice whose every macroblock is skipped, so that the
// decoder copies the reference unchanged. It costs a few hundred bytes and
// no encoding at all, where an encoder still copies the picture in, codes
// every block as skipped, deblocks and interpolates the reference.
//
// Such a picture is a reference picture like the encoder's, so the DPB
// then holds it in place of the encoder's last picture, with the same
// pixels. The encoder does not know of it: the frame_num of its later
// slices is counted on (Renumber) until its next IDR picture, where the
// numbering starts again.
//
// Only for the streams where this holds and is simple: one reference
// picture, frame_num-derived picture order (no B-frames), frames only,
// 8 bits, one slice group, no redundant pictures. Init says whether the
// stream is one of them.
//
// Threads: one caller at a time (the encoder's worker).
class H264SkipPictures {
 public:
  // Reads the SPS and PPS of `parameterSets` (Annex B). False: these
  // pictures cannot be written for this stream.
  bool Init(const uint8_t* parameterSets, size_t size);

  // Appends, in Annex B, the next picture as a copy of the one before.
  void AppendSkip(std::vector<uint8_t>* out);
  // Appends one NAL unit of the encoder's (from its header byte, without
  // start code) with a start code; a slice with its frame_num counted on
  // past the pictures written here since the encoder's last IDR picture.
  // False when a slice header cannot be read (the unit is appended
  // unchanged).
  bool AppendRenumbered(const uint8_t* nal, size_t size, std::vector<uint8_t>* out);

 private:
  bool ReadSps(const std::vector<uint8_t>& rbsp);
  bool ReadPps(const std::vector<uint8_t>& rbsp);
  void WriteSkipSlice(uint32_t frameNum, std::vector<uint8_t>* out) const;

  // Of the parameter sets.
  int log2MaxFrameNum_ = 0;
  int chromaFormat_ = 1;
  int widthInMbs_ = 0;
  int heightInMbs_ = 0;
  int ppsId_ = 0;
  bool cabac_ = false;
  bool weightedPrediction_ = false;
  int picInitQp_ = 26;
  bool deblockingControl_ = false;
  bool ready_ = false;

  // Numbering: the frame_num of the last reference picture written out,
  // and how far the encoder's own numbering lags behind it.
  uint32_t lastReferenceFrameNum_ = 0;
  uint32_t offset_ = 0;
};
