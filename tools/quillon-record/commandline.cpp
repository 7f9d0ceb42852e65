#include "commandline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

const char kUsage[] =
    "usage: quillon-record --output FILE [options]\n"
    "  --output FILE          the MP4 file to write\n"
    "  --duration SECONDS     stop after this long (default: until SIGINT/SIGTERM)\n"
    "  --region X,Y,W,H       record this rectangle of the desktop (W, H even)\n"
    "  --monitor N            record monitor N (0 = first); default the primary\n"
    "  --audio system|mic|both|none\n"
    "  --fps F                frames per second (0 < F <= 240)\n"
    "  --resolution native|1080p|720p|480p\n"
    "  --watermark TEXT       draw TEXT near the bottom-right corner\n"
    "  --backend auto|x11|portal\n"
    "                         how the screen is captured on Linux: auto (default)\n"
    "                         uses the desktop portal's screen cast in a Wayland\n"
    "                         session whose portal offers it, X11 otherwise\n"
    "  --pause-at S           pause S seconds after the start (repeatable)\n"
    "  --resume-at S          resume S seconds after the start (repeatable)\n"
    "  --whole-frames         grab the whole screen every frame instead of only\n"
    "                         what changed since the previous frame\n"
    "  --variable-frame-rate  leave out frames in which nothing changed (smaller\n"
    "                         files; some video editors take only the default,\n"
    "                         a constant frame rate)\n"
    "  --stats                print one JSON line of figures at the end\n"
    "  --verbose              log everything to standard error\n"
    "Other settings come from the program's settings store.\n"
    "Exit status: 0 recorded; 1 the recording did not start; 2 bad options or\n"
    "output; 3 a failure ended the recording early (the file keeps what came\n"
    "before it); 4 the user declined to share the screen (portal).\n";

namespace {

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

bool ParseRegion(const char* text, CommandLine* line) {
  int x, y, w, h;
  char rest;
  if (std::sscanf(text, "%d,%d,%d,%d%c", &x, &y, &w, &h, &rest) != 4 || w < 2 || h < 2) return false;
  line->hasRegion = true;
  line->regionX = x;
  line->regionY = y;
  line->regionWidth = w;
  line->regionHeight = h;
  return true;
}

template <size_t N>
bool Lookup(const char* text, const char* const (&names)[N], unsigned* value) {
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(text, names[i]) == 0) {
      *value = static_cast<unsigned>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  // Names in the order of the settings' values.
  static const char* const kAudio[] = {"system", "mic", "both", "none"};
  static const char* const kResolution[] = {"native", "1080p", "720p", "480p"};
  static const char* const kBackend[] = {"auto", "x11", "portal"};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--stats") { line->stats = true; continue; }
    if (option == "--whole-frames") { line->wholeFrames = true; continue; }
    if (option == "--variable-frame-rate") { line->variableFrameRate = true; continue; }
    if (option == "--verbose") { line->verbose = true; continue; }
    if (option == "--help" || option == "-h") { line->help = true; continue; }
    if (i + 1 >= argc) {
      *error = "unknown option or missing value: " + option;
      return false;
    }
    const char* value = argv[++i];
    double number = 0;
    unsigned choice = 0;
    bool ok = true;
    if (option == "--output") {
      line->output = value;
      ok = !line->output.empty();
    } else if (option == "--duration") {
      ok = ParseNumber(value, &line->duration) && line->duration > 0;
    } else if (option == "--region") {
      ok = ParseRegion(value, line);
    } else if (option == "--monitor") {
      ok = ParseNumber(value, &number) && number >= 0 && number == std::floor(number);
      line->monitor = static_cast<int>(number);
    } else if (option == "--audio") {
      ok = Lookup(value, kAudio, &choice);
      line->audio = choice;
    } else if (option == "--fps") {
      ok = ParseNumber(value, &number) && number > 0 && number <= 240;
      line->fps = number;
    } else if (option == "--resolution") {
      ok = Lookup(value, kResolution, &choice);
      line->resolution = choice;
    } else if (option == "--backend") {
      ok = Lookup(value, kBackend, &line->backend);
    } else if (option == "--watermark") {
      line->watermark = value;
    } else if (option == "--pause-at" || option == "--resume-at") {
      ok = ParseNumber(value, &number) && number >= 0;
      (option == "--pause-at" ? line->pauseAt : line->resumeAt).push_back(number);
    } else {
      *error = "unknown option: " + option;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + option + ": " + value;
      return false;
    }
  }
  if (!line->help && line->output.empty()) {
    *error = "--output is required";
    return false;
  }
  return true;
}
