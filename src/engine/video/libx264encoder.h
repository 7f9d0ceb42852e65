#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/video/h264skippictures.h"
#include "engine/video/videoencoderinterface.h"

struct x264_t;

// H.264 through libx264 itself rather than FFmpeg's wrapper, with the
// settings of X264Encoder (the preset, "zerolatency", the fixed quantiser
// and its x264 parameters, the key-frame interval, no B-frames) and the same
// stream: the parameter sets as the global header, x264's settings SEI in
// front of the first picture, Annex B packets. What the wrapper cannot
// pass on is x264's per-macroblock hint: the blocks that did not change
// since the picture before (CommitFrame's changed rectangles) are marked
// constant, and x264 codes them as skipped blocks without looking at them,
// so that a picture with few changes costs little. A picture in which
// nothing changed at all is not given to x264: it is written as a picture
// of skipped blocks (H264SkipPictures), and x264's later pictures are
// numbered on past it; key frames stay where x264 would place them, every
// key-frame interval of pictures.
//
// Threads: as VideoEncoderInterface.
class Libx264Encoder : public VideoEncoderInterface {
 public:
  Libx264Encoder();
  ~Libx264Encoder() override;

  // libx264 is linked in: always.
  bool IsSupported() override { return true; }
  using VideoEncoderInterface::Init;
  int Init(int width, int height, AVRational frameRate, int quality, int keyFrameSeconds) override;
  int PixelFormat() const override;
  int ExtradataSize() const override { return static_cast<int>(extradata_.size()); }
  const uint8_t* Extradata() const override { return extradata_.data(); }
  void Release() override;
  bool TakesChanges() const override { return true; }

  // Macroblocks marked constant so far (tests and benchmarks).
  uint64_t ConstantBlocks() const { return constantBlocks_; }
  // Pictures written as skipped pictures so far (tests and benchmarks).
  uint64_t SkippedPictures() const { return skippedPictures_; }
  // Whether unchanged pictures become skipped pictures (the default, where
  // the stream allows it); before Init. Tests compare with and without.
  void SetWriteSkips(bool write) { skipsWanted_ = write; }

 protected:
  void Run() override;
  void Finish() override;

 private:
  // One picture (null: flush); hands on what x264 gives back. -1 on error.
  int Encode(const uint8_t* bytes, int64_t pts, const FrameChange* change);
  int Emit(int size, void* nals, int count, int64_t pts, int64_t dts, bool key);
  // The picture before once more, at pts, as a skipped picture.
  int EmitSkip(int64_t pts);
  // A fresh per-macroblock map for `change` (null: x264 looks at every
  // block), kept in maps_.
  uint8_t* BlockMap(const FrameChange* change);

  x264_t* encoder_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int blocksWide_ = 0;
  int blocksHigh_ = 0;
  std::vector<uint8_t> extradata_;  // SPS and PPS, Annex B
  std::vector<uint8_t> sei_;        // x264's settings, before the first picture
  std::atomic<uint64_t> constantBlocks_{0};
  // The maps of the last pictures handed to x264, freed here and not by
  // x264: libx264's own free comes before its slice threads are done with
  // a map, and they then read freed memory. A map is dropped once enough
  // pictures came after it for x264 to have finished its picture.
  std::deque<std::vector<uint8_t>> maps_;
  size_t mapsKept_ = 2;

  H264SkipPictures skips_;
  bool skipsWanted_ = true;
  bool writeSkips_ = false;
  int keyInterval_ = 0;
  int picturesSinceKey_ = 0;  // pictures handed on since the last key frame
  bool anyPicture_ = false;
  std::atomic<uint64_t> skippedPictures_{0};
};
