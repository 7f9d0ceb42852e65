#pragma once

#include <QRect>
#include <memory>
#include <vector>

#include "capture/windowlist.h"
#include "framelessdialog.h"

namespace Ui {
class MonitorPreviewDialog;
}
class CustomTitleBar;
class MonitorListviewItemDelegate;

// The window chooser, for recording one window: in the screen chooser's
// frame and style, one tile per open top-level window of the desktop
// (topmost first) with a 160 x 90 picture of its own content, taken when
// the dialog is built and scaled to fit with its shape kept, and its title
// (cut short with "…" where it is too long; the whole title in the tile's
// tool tip). This program's own windows are left out. A window whose
// picture cannot be taken keeps its tile with an empty picture. The first
// tile starts selected; "确定" is enabled only while a tile is selected.
// exec() gives Accepted for "确定" or a double click on a tile, Rejected
// for "取消" or the title bar's close button; after an accepted run
// SelectedWindow gives the chosen window. GUI thread only.
class WindowChooserDialog : public FramelessDialog {
  Q_OBJECT

 public:
  static constexpr int kWindowIndexRole = Qt::UserRole + 2;

  explicit WindowChooserDialog(QWidget* parent = nullptr);
  ~WindowChooserDialog() override;

  // How many windows are offered.
  int WindowCount() const { return static_cast<int>(windows_.size()); }
  // The selected tile's window; a null handle when none is selected.
  TopLevelWindow SelectedWindow() const;

 private:
  void InitTitleBar();
  void InitListWidget();
  void AddWindowItem(int index);
  void UpdateOkButton();
  void Accept();

  std::unique_ptr<Ui::MonitorPreviewDialog> ui_;
  std::vector<TopLevelWindow> windows_;
  CustomTitleBar* titleBar_ = nullptr;
  MonitorListviewItemDelegate* delegate_ = nullptr;
};

// Whether the window is one of this program's own (its windows, dialogs,
// tray icon), which are not offered for recording.
bool IsOwnWindow(WindowHandle window);
