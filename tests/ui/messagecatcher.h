#pragma once

// Closes the program's message boxes as they come up, keeping their texts:
// the boxes are modal, so a test that sets off one must have something
// answer it from inside the box's own event loop.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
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
  // How each box was answered from now on: "确定" (true, the default) or
  // "取消"; a box that has no visible "取消" is always answered "确定".
  void AnswerWith(bool ok) { ok_ = ok; }
  // Whether each box offered "取消", in the order of Texts().
  const QList<bool>& Cancellable() const { return cancellable_; }
  // The first box as it looked on the screen.
  const QImage& FirstPicture() const { return firstPicture_; }

 private:
  void Answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<MessageDialog*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      auto* label = box->findChild<QLabel*>("label");
      texts_ << (label ? label->text() : QString());
      auto* cancel = box->findChild<QPushButton*>("pushButton_2");
      const bool cancellable = cancel != nullptr && cancel->isVisible();
      cancellable_ << cancellable;
      if (firstPicture_.isNull()) firstPicture_ = box->grab().toImage();
      if (cancellable && !ok_) {
        cancel->click();
      } else {
        box->accept();
      }
    }
  }

  QTimer timer_;
  QStringList texts_;
  QList<bool> cancellable_;
  bool ok_ = true;
  QImage firstPicture_;
};
