#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The options of quillon-record.
struct CommandLine {
  std::string output;
  std::string repair;  // --repair FILE: finish that interrupted recording instead of recording
  double duration = 0;  // seconds; 0: until SIGINT or SIGTERM
  bool hasRegion = false;
  int regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  int monitor = -1;     // index of EnumMonitors(); -1: the primary
  std::optional<std::string> windowTitle;  // --window-title: part of a top-level window's title
  uint64_t window = 0;  // --window: an X11 window id or a Windows window handle; 0: none
  std::optional<unsigned> audio;       // RecordAudioMode
  std::optional<double> fps;
  std::optional<unsigned> resolution;  // RecordResolution
  unsigned backend = 0;                // ScreenBackend: 0 auto, 1 x11, 2 portal
  std::optional<std::string> watermark;
  std::vector<double> pauseAt;
  std::vector<double> resumeAt;
  bool overwrite = false;    // an existing output file is replaced
  bool wholeFrames = false;  // grab every frame whole, not only what changed
  bool variableFrameRate = false;  // leave out frames in which nothing changed
  bool highlightPointer = false;   // a circle around the pointer
  bool showClicks = false;         // rings where a mouse button was pressed
  bool separateTracks = false;     // each sound source also in a track of its own
  bool stats = false;
  bool verbose = false;
  bool help = false;
};

// Parses argv; on a bad option returns false with the reason in error.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

extern const char kUsage[];
