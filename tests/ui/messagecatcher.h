#pragma once

// Closes the program's message boxes as they come up, keeping their texts:
// the boxes are modal, so a test that sets off one must have something
// answer it from inside the box's own event loop.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "messagedialog.h"

class MessageCatcher {
 public:
  MessageCatcher() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }

  const QStringList& Texts() const { return texts_; }
  // The first box as it looked on the screen.
  const QImage& FirstPicture() const { return first_picture_; }

 private:
  void Answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<MessageDialog*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      auto* label = box->findChild<QLabel*>("label");
      texts_ << (label ? label->text() : QString());
      if (first_picture_.isNull()) first_picture_ = box->grab().toImage();
      box->accept();
    }
  }

  QTimer timer_;
  QStringList texts_;
  QImage first_picture_;
};
