#include "framelessdialog.h"

FramelessDialog::FramelessDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Create the native window now, with these flags, before the derived
  // dialog adds its content.
  winId();
}

FramelessDialog::~FramelessDialog() = default;
