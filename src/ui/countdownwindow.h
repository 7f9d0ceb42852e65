#pragma once

#include <QEventLoop>
#include <QRect>
#include <QTimer>
#include <QWidget>

// The seconds before a recording starts: a round window with large digits
// in the middle of the area to be recorded, counting down once a second.
// Esc (taken from the whole desktop while the count runs), or Cancel (the
// stop hot key, the stop button), ends it early.
// The window is gone from the screen before Run returns, so that nothing
// of it gets into the recording.
//
// GUI thread only.
class CountdownWindow : public QWidget {
  Q_OBJECT

 public:
  // area: the monitor or region to be recorded, in screen pixels.
  CountdownWindow(const QRect& area, int seconds);
  ~CountdownWindow() override;

  // Shows the count and waits (in an event loop of its own) until it has
  // run out (true) or was cancelled (false). The application's quit ends
  // that loop too, as a cancel.
  bool Run();
  // Ends the count; Run returns false. Nothing once it has run out.
  void Cancel();
  // Seconds still to go, as the digits show them.
  int Remaining() const { return remaining_; }

  static constexpr int kDiameter = 220;  // logical pixels

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnSecond();
  void Finish(bool ranOut);

  QTimer secondTimer_;
  // After the window is hidden: time for the windows beneath it to be
  // painted again before the recording grabs the screen.
  QTimer goneTimer_;
  QEventLoop loop_;
  int remaining_ = 0;
  bool ranOut_ = false;
  bool finished_ = false;
};
