#pragma once

#include <QMetaType>
#include <memory>
#include <vector>

#include "capture/monitors.h"
#include "framelessdialog.h"

// Lets list items carry a monitor handle.
Q_DECLARE_METATYPE(MonitorHandle)

namespace Ui {
class MonitorPreviewDialog;
}
class CustomTitleBar;
class MonitorListviewItemDelegate;

// The screen chooser, for a desktop with more than one monitor: one tile per
// monitor with a 160 x 90 screenshot taken when the dialog is built and the
// monitor's name. The first tile starts selected; "确定" is enabled only
// while a tile is selected. exec() gives Accepted for "确定" and Rejected for
// "取消" or the title bar's close button; after an accepted run
// GetSelectedMonitor gives the chosen monitor. A monitor whose
// screenshot fails gets no tile. GUI thread only.
class MonitorPreviewDialog : public FramelessDialog {
  Q_OBJECT

 public:
  explicit MonitorPreviewDialog(QWidget* parent = nullptr);
  ~MonitorPreviewDialog() override;

  // The handle of the selected tile's monitor; the null handle when no tile
  // is selected.
  MonitorHandle GetSelectedMonitor() const;

 private:
  void InitTitleBar();
  void InitListWidget();
  // Adds the monitor's tile at the end of the list; false (and no tile)
  // when its screenshot fails.
  bool AddMonitorItem(const MonitorInfo& monitor);
  // Enables "确定" exactly while a tile is selected.
  void UpdateOkButton();

  void on_pushButton_clicked();
  void on_pushButton_2_clicked();
  void onButtonCloseClicked();

  std::unique_ptr<Ui::MonitorPreviewDialog> ui_;
  std::vector<MonitorInfo> monitors_;
  CustomTitleBar* titleBar_ = nullptr;
  MonitorListviewItemDelegate* delegate_ = nullptr;
};
