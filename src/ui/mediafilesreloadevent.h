#pragma once

#include <QEvent>

// Posted to the main window when the save folder changed: the list page
// reads the new folder.
class MediaFilesReloadEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);

  MediaFilesReloadEvent() : QEvent(kType) {}
};
