#include "app/fontchooser.h"

#include <QFontDialog>

#include <glog/logging.h>

bool PickFont(const QFont& initial, QWidget*, QFont* chosen) {
  // Without a parent: the calling window's style sheet stays off it.
  QFontDialog dialog;
  if (!initial.family().isEmpty()) {
    LOG(INFO) << "set font,the size is " << initial.pointSize();
    dialog.setCurrentFont(initial);
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  *chosen = dialog.currentFont();
  return true;
}
