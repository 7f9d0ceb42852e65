#include "app/windowutils.h"

#include <glog/logging.h>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>

QMainWindow* FindMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
  }
  return nullptr;
}

void PostToMainWindow(QEvent* event) {
  if (event == nullptr) {
    LOG(ERROR) << "event is null";
    return;
  }
  QMainWindow* window = FindMainWindow();
  if (window == nullptr) {
    delete event;
    return;
  }
  QCoreApplication::postEvent(window, event, Qt::NormalEventPriority);
}

void BringToFront(QWidget* widget) {
  if (widget == nullptr) return;
  QWidget* window = widget->window();
  window->show();
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->raise();
  window->activateWindow();  // asks the window manager through _NET_ACTIVE_WINDOW
  // A modal box waiting for an answer stays over the window it blocks;
  // without this a window brought up beneath it would hide it, and the
  // program would take no input while showing nothing to answer.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != window && modal->isVisible()) {
    modal->raise();
    modal->activateWindow();
  }
}
