#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>
#include <memory>

class WindowCapturerInterface;

// The live picture of the desktop on the record page: the screen is grabbed
// and scaled on a thread of its own, so the GUI thread only shows the
// result. One grab at a time; a request while one is under way is dropped.
//
// Threads: Request and pictureReady on the thread that made the object (the
// GUI thread).
class DesktopPreview : public QObject {
  Q_OBJECT

 public:
  explicit DesktopPreview(QObject* parent = nullptr);
  // Waits for a grab under way.
  ~DesktopPreview() override;

  // Grabs the whole screen and scales it to size (ignoring its aspect).
  void Request(const QSize& size);

 signals:
  void pictureReady(const QImage& picture);

 private:
  QThreadPool grabber_;
  // Made and used on the grabber's thread only.
  std::unique_ptr<WindowCapturerInterface> capturer_;
  bool busy_ = false;
};
