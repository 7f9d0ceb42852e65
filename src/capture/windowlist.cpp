/*
 * Searches the listed windows by title; an empty text matches the first.
 */
#include "capture/windowlist.h"

WindowHandle FindWindowByTitle(const std::string& text) {
  for (const TopLevelWindow& window : ListTopLevelWindows()) {
    if (window.title.find(text) != std::string::npos) return window.handle;
  }
  return WindowHandle{};
}
