#pragma once

#include <QMenu>

// The program's pop-up menu (tray menu, recordings' context menu, help
// menu): white, rounded, with 40-pixel items, frameless and translucent so
// that the rounded corners show. Fill and show it like any QMenu.
//
// On Windows the menus' window class also loses its system drop shadow the
// first time a menu gets its native window; on X11 menus have no class
// style and nothing is done.
class ShadowMenu : public QMenu {
  Q_OBJECT

 public:
  explicit ShadowMenu(QWidget* parent = nullptr);
  ~ShadowMenu() override;

 protected:
  bool event(QEvent* event) override;
};
