#include "shadowmenu.h"

#include <QEvent>

#include "nativewindow.h"

namespace {

const char kMenuSheet[] =
    "QMenu{ background-color: rgb(255, 255, 255); border: 1px solid rgb(239, 239, 239);"
    "                   border-radius: 5px; }"
    "QMenu::item { background-color: transparent;"
    "                          padding:3px 20px;"
    "                        height:40px}"
    "QMenu::item:selected { background-color: #E7E7E7;}";

}  // namespace

ShadowMenu::ShadowMenu(QWidget* parent) : QMenu(parent) {
  setStyleSheet(kMenuSheet);
  setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName("CustomMenu");
}

ShadowMenu::~ShadowMenu() = default;

bool ShadowMenu::event(QEvent* event) {
  if (event->type() == QEvent::WinIdChange) ClearMenuClassShadow(this);
  return QMenu::event(event);
}
