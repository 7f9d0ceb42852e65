#pragma once

#include "framelessdialog.h"

class CustomTitleBar;
class QTextBrowser;

// The short help of the "?" menu: the hot keys in force, where the
// recordings and the logs go, and how to bind the hot keys on Wayland. The
// page is shipped in the resources in each language (":/help/"); the one of
// the program's language is shown. exec() until its close button.
class HelpDialog : public FramelessDialog {
  Q_OBJECT

 public:
  explicit HelpDialog(QWidget* parent = nullptr);
  ~HelpDialog() override;

  // The page as shown, filled in with the current settings.
  QString PageText() const;

 private:
  CustomTitleBar* titleBar_ = nullptr;
  QTextBrowser* page_ = nullptr;
};
