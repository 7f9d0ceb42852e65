#include "nativewindow.h"

void PrepareFramelessFrame(QWidget* /*window*/) {}

bool HandleFramelessFrameMessage(const QByteArray& /*eventType*/, void* /*message*/, long* /*result*/) {
  return false;
}

void ClearMenuClassShadow(QWidget* /*menu*/) {}
