#include "stepscene.h"

#include <algorithm>

namespace {

// Backgrounds of a full-screen fill, their luma far apart from one to the next.
constexpr uint32_t kBackgrounds[] = {0x303030, 0x707070, 0x204080, 0x806040};
constexpr uint32_t kSquareColour = 0xffff00;
constexpr uint32_t kPage = 0xffffff;
constexpr uint32_t kInk = 0x101010;
// The scrolling page of lines of "words".
constexpr int kPageX = 420;
constexpr int kPageY = 60;
constexpr int kPageWidth = 360;
constexpr int kPageHeight = 520;
constexpr int kLine = 13;  // pixels scrolled a step: not a whole number of blocks

}  // namespace

StepScene::StepScene(int left, int top, int width, int height) : width_(width), height_(height) {
  display_ = scene_.GetDisplay();
  if (display_ == nullptr) return;
  background_ = kBackgrounds[0];
  window_ = scene_.AddBlock(left, top, width, height, background_);
  gc_ = XCreateGC(display_, window_, 0, nullptr);
  // The pointer stands in the window where the fills reach it: a recorder
  // draws it over changing pixels.
  scene_.WarpPointer(left + 330, top + 556);
  scene_.Sync();
}

StepScene::~StepScene() {
  if (gc_ != nullptr) XFreeGC(display_, gc_);
}

bool StepScene::ScreenHolds(int right, int bottom) const {
  const int screen = DefaultScreen(display_);
  return DisplayWidth(display_, screen) >= right && DisplayHeight(display_, screen) >= bottom;
}

void StepScene::Draw(int step) {
  XGrabServer(display_);
  if (step == 0 || step % 10 == 0) {
    FillAll(step);
  } else if (step % 2 == 1) {
    MoveSquare();
  } else {
    Scroll(step);
  }
  if (step % 3 == 0) MoveCaret(step);
  DrawNumber(step);
  XUngrabServer(display_);
  XSync(display_, False);
}

void StepScene::Fill(int x, int y, int width, int height, uint32_t rgb) {
  XSetForeground(display_, gc_, rgb);  // 24-bit TrueColor: the pixel is the colour
  XFillRectangle(display_, window_, gc_, x, y, width, height);
}

void StepScene::FillAll(int step) {
  background_ = kBackgrounds[(step / 10) % 4];
  Fill(0, 0, width_, height_, background_);
  if (step == 0) {
    Fill(kPageX, kPageY, kPageWidth, kPageHeight, kPage);
    for (int line = 0; line < kPageHeight / kLine; ++line) DrawLine(kPageY + line * kLine, line);
  }
  Fill(squareX_, squareY_, 20, 20, kSquareColour);
  Fill(caretX_, 520, 2, 14, kPage);
}

// A 20 x 20 square jumping about the left half.
void StepScene::MoveSquare() {
  Fill(squareX_, squareY_, 20, 20, background_);
  ++moves_;
  squareX_ = 16 + (moves_ * 37) % 340;
  squareY_ = 56 + (moves_ * 53) % 400;
  Fill(squareX_, squareY_, 20, 20, kSquareColour);
}

// A 2 x 14 text caret on a line below the square's reach.
void StepScene::MoveCaret(int step) {
  Fill(caretX_, 520, 2, 14, background_);
  caretX_ = 40 + (step * 23) % 320;
  Fill(caretX_, 520, 2, 14, kPage);
}

void StepScene::Scroll(int step) {
  XCopyArea(display_, window_, window_, gc_, kPageX, kPageY + kLine, kPageWidth, kPageHeight - kLine, kPageX, kPageY);
  DrawLine(kPageY + kPageHeight - kLine, 1000 + step);
}

void StepScene::DrawLine(int y, int seed) {
  Fill(kPageX, y, kPageWidth, kLine, kPage);
  for (int x = kPageX + 6, word = 0; x < kPageX + kPageWidth - 20; ++word) {
    const int width = 8 + (seed * 7 + word * 13) % 40;
    Fill(x, y + 3, std::min(width, kPageX + kPageWidth - 6 - x), 8, kInk);
    x += width + 6;
  }
}

void StepScene::DrawNumber(int step) {
  for (int cell = 0; cell < kStepBits + 2; ++cell) {
    bool white = cell == 0;
    if (cell >= 1 && cell <= kStepBits) white = (step >> (kStepBits - cell)) & 1;
    Fill(kStepStripX + cell * kStepCell, kStepStripY, kStepCell, kStepCell, white ? 0xffffff : 0x000000);
  }
}
