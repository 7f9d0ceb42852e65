#pragma once

// Plays a recording in headless Chromium's <video> element, as a user's
// browser would: loads it, seeks to its middle (or to secondsFromEnd
// before its end) and plays on from there.

#include <string>

struct BrowserPlayback {
  bool ran = false;         // Chromium ran and the page reported back
  std::string error;        // the media error, or why nothing was reported
  double duration = 0;      // what the player says the file lasts
  int width = 0;
  int height = 0;
  double seekedTo = -1;     // where the seek landed
  double playedTo = -1;     // where playing from there had got to

  bool Played() const { return ran && error.empty() && playedTo > seekedTo && seekedTo > 0; }
};

bool ChromiumAvailable();
BrowserPlayback PlayInChromium(const std::string& path, double secondsFromEnd = -1);
