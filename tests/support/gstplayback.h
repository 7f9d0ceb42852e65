#pragma once

// A recording as GStreamer's players see it: the length gst-discoverer-1.0
// reports, and a seek near the end played to the end through playbin
// (gstplayback.py).

#include <string>

struct GstPlayback {
  bool ran = false;          // the player ran and reported back
  std::string error;         // why not, or the player's error
  double duration = -1;      // what the player says the file lasts
  double seekedTo = -1;      // where the player says it is after the seek
  double firstPicture = -1;  // the first picture decoded after the seek
  double lastPicture = -1;   // the last
  bool reachedEnd = false;   // it played on to the end of the stream
};

// gst-discoverer-1.0, GStreamer's Python binding and its MP4, H.264 and
// AAC elements are installed.
bool GStreamerAvailable();
// What gst-discoverer-1.0 gives as the file's duration; -1 when it gives
// none.
double DiscovererSeconds(const std::string& path);
GstPlayback PlayInGStreamer(const std::string& path, double secondsFromEnd);
