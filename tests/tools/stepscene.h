#pragma once

// A scene for recording tests, drawn on the X display in numbered steps: a
// small square jumping about, a text caret, a page of lines that scrolls
// and full-screen fills, over an override-redirect window. Each step also
// shows its number as a strip of black and white cells at the window's top
// left, so that a decoded picture says which step it shows; each is drawn
// whole, under a server grab, so that no grab of the screen sees half of
// one.

#include <cstdint>

#include <X11/Xlib.h>

#include "capture/x11/x11testsupport.h"

// The strip: a white guard cell, kStepBits cells of the number (most
// significant first, white for 1) and a black guard cell, kStepCell pixels
// square, from (kStepStripX, kStepStripY) in the window.
constexpr int kStepCell = 16;
constexpr int kStepBits = 12;
constexpr int kStepStripX = 16;
constexpr int kStepStripY = 16;

class StepScene {
 public:
  // The window covers (left, top, width, height) of the screen; at least
  // 800 x 600.
  StepScene(int left, int top, int width, int height);
  ~StepScene();
  StepScene(const StepScene&) = delete;
  StepScene& operator=(const StepScene&) = delete;

  bool IsOpen() const { return scene_.IsOpen(); }
  bool ScreenHolds(int right, int bottom) const;
  // Step 0 draws the whole scene; every later step changes some of it: a
  // fill every tenth step, the square on odd steps, a scroll on the others,
  // the caret besides every third.
  void Draw(int step);

 private:
  void Fill(int x, int y, int width, int height, uint32_t rgb);
  void FillAll(int step);
  void MoveSquare();
  void MoveCaret(int step);
  void Scroll(int step);
  void DrawLine(int y, int seed);
  void DrawNumber(int step);

  TestScene scene_;  // the connection and the window
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  uint32_t background_ = 0;
  int moves_ = 0;
  int squareX_ = 16;
  int squareY_ = 56;
  int caretX_ = 40;
};
