#pragma once

#include <QObject>
#include <QUrl>

// Opens files and folders ("file" addresses given to
// QDesktopServices::openUrl) with the desktop's default program, and says
// when the desktop had none.
//
// On Linux Qt hands such an address to xdg-open and counts it opened once
// xdg-open has started; whether xdg-open found a program shows only in its
// exit code (3: none for this kind of file, 4: it did not start), which is
// watched here. On Windows Qt's own answer (ShellExecute's) is complete, so
// nothing is installed there and failed never comes.
//
// GUI thread only.
class DesktopLauncher : public QObject {
  Q_OBJECT

 public:
  explicit DesktopLauncher(QObject* parent = nullptr);
  // A program still being opened is left to run.
  ~DesktopLauncher() override;

  // Becomes the handler of "file" addresses for QDesktopServices.
  void Install();

 public slots:
  // The handler. Opens the address; failed follows when it cannot be.
  void open(const QUrl& url);

 signals:
  void failed(const QUrl& url);
};
