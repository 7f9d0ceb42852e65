/*
 * Turns the program's arguments into a CommandLine and holds the usage text. ParseCommandLine
 * walks the arguments once: options without a value set a flag, the others take the next argument
 * and hand it to a small parser that answers true or false. Values go into the result as they are
 * read, so after a failure it may be partly filled and only the error text counts. Checks that
 * span several options come after the walk, when their order no longer matters. What depends on
 * the machine, such as which monitors exist, is left to the caller.
 */
#include "commandline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

// A const array at namespace scope is private to its source file unless an extern declaration
// comes first, so the include of commandline.h above is what lets main.cpp link to this text. It
// is printed to stdout for --help and to stderr after a parse error.
const char kUsage[] =
    "usage: quillon-record --output FILE [options]\n"
    "       quillon-record --repair FILE\n"
    "  --output FILE          the MP4 file to write: a new file (or, with\n"
    "                         --overwrite, an existing regular file)\n"
    "  --overwrite            replace FILE if it exists\n"
    "  --duration SECONDS     stop after this long (default: until SIGINT/SIGTERM)\n"
    "  --region X,Y,W,H       record this rectangle of the desktop (W, H even);\n"
    "                         it must lie on the monitors\n"
    "  --monitor N            record monitor N (0 = first); default the primary\n"
    "  --window-title TEXT    record the first top-level window (topmost first)\n"
    "                         whose title contains TEXT (case as given)\n"
    "  --window ID            record the window ID: an X11 window id in decimal\n"
    "                         or 0x hex, as xdotool and xwininfo print it, or a\n"
    "                         window handle on Windows. A window is recorded at\n"
    "                         its size at the start, wherever it moves, without\n"
    "                         the windows over it; after a resize its content is\n"
    "                         scaled into that size (letterboxed). Closing it\n"
    "                         ends the recording (exit status 3, file kept)\n"
    "  --audio system|mic|both|none\n"
    "  --separate-tracks      with --audio both (or the stored setting): after\n"
    "                         their mix, the file's first audio track, the system\n"
    "                         sound and the microphone each in an AAC track of\n"
    "                         their own, named in the program's language; with\n"
    "                         one source the file is as without it\n"
    "  --fps F                frames per second (1 <= F <= 240)\n"
    "  --resolution native|1080p|720p|480p\n"
    "  --watermark TEXT       draw TEXT near the bottom-right corner\n"
    "  --backend auto|x11|portal\n"
    "                         how the screen is captured on Linux: auto (default)\n"
    "                         uses the desktop portal's screen cast in a Wayland\n"
    "                         session whose portal offers it, X11 otherwise\n"
    "  --pause-at S           pause S seconds after the start (repeatable)\n"
    "  --resume-at S          resume S seconds after the start (repeatable); the\n"
    "                         recording must run for some time between them\n"
    "  --whole-frames         grab the whole screen every frame instead of only\n"
    "                         what changed since the previous frame\n"
    "  --variable-frame-rate  leave out frames in which nothing changed (smaller\n"
    "                         files; some video editors take only the default,\n"
    "                         a constant frame rate)\n"
    "  --highlight-pointer    draw a soft circle around the pointer\n"
    "  --show-clicks          draw a ring that grows and fades where a mouse button\n"
    "                         was pressed (left red, right blue); not with\n"
    "                         the desktop portal, which gives no button state\n"
    "  --stats                print one JSON line of figures at the end\n"
    "  --verbose              log everything to standard error\n"
    "  --repair FILE          finish a recording that a crash, a kill or a power\n"
    "                         cut interrupted, in place, as a stop would have: a\n"
    "                         fragment written only in part is cut off, the\n"
    "                         fragment index is added and the lengths go into the\n"
    "                         header; says what it did. A file that a recorder\n"
    "                         still writes, or that is not an unfinished\n"
    "                         recording of this program, is left as it is\n"
    "                         (exit status: 0 finished, or nothing to do; 1 being\n"
    "                         recorded, or it could not be written; 2 not one of\n"
    "                         ours, or unreadable)\n"
    "Other settings come from the program's settings store.\n"
    "Exit status: 0 recorded; 1 the recording did not start, or it was stopped\n"
    "before anything was recorded (no file is left); 2 bad options or output;\n"
    "3 a failure ended the recording early (the file keeps what came before\n"
    "it); 4 the user declined to share the screen (portal).\n";

namespace {

// Writes *value even when it returns false (text without a number gives 0), and accepts negative
// numbers, so callers must test the result and the range. strtod also takes exponents, and reads
// the decimal point by the C locale in force.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // The three tests refuse text with no number at all, trailing characters as in "5s", and "inf",
  // "nan" or an overflow such as 1e999, which strtod returns as infinity.
  return end != text && *end == '\0' && std::isfinite(*value);
}

// A whole decimal number in [low, high], nothing else (no exponent, no
// fraction, no spaces): a value out of that range is refused, never cut.
bool ParseInteger(const char* text, long long low, long long high, long long* value) {
  // strtoll would skip leading blanks by itself, so they are refused here; a sign still passes.
  if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like one of this call.
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  // Input without digits, such as "-", leaves end at its first character, so the *end test covers
  // that case too.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// A window id: decimal digits, or 0x and hex digits; nonzero, at most 64
// bits, nothing else around it.
bool ParseWindowId(const char* text, uint64_t* value) {
  int base = 10;
  // The prefix is removed by hand so that a bare "0x" becomes an empty text and is refused below.
  // Without the prefix the base is 10 even after a leading zero: "010" is ten, not octal eight.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == '\0') return false;
  // strtoull alone would accept blanks and a sign, and would turn "-1" into the largest 64-bit
  // number; checking each character first keeps those out. The casts are needed because isdigit
  // and isxdigit are undefined for negative char values.
  for (const char* c = text; *c != '\0'; ++c) {
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(*c)) : std::isdigit(static_cast<unsigned char>(*c)))) {
      return false;
    }
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, base);
  // Zero is refused because CommandLine uses window == 0 for "no --window given".
  if (errno != 0 || *end != '\0' || parsed == 0) return false;
  *value = parsed;
  return true;
}

// X,Y,W,H: four whole numbers; the size at least 2 x 2. Whether the
// rectangle lies on the desktop is for the caller, who knows the monitors.
bool ParseRegion(const char* text, CommandLine* line) {
  const std::string all = text;
  long long parts[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the text, so a fifth number is not dropped: "0,0,4,4,5"
    // gives "4,5" as the last part, which ParseInteger refuses at the comma.
    const size_t comma = i < 3 ? all.find(',', from) : all.size();
    if (comma == std::string::npos) return false;
    const std::string part = all.substr(from, comma - from);
    // The corner may be negative, for a monitor left of or above the origin. Odd sizes pass here;
    // RegionOf in main.cpp rounds them down, 641 to 640.
    const long long low = i < 2 ? INT_MIN : 2;
    if (!ParseInteger(part.c_str(), low, INT_MAX, &parts[i])) return false;
    from = comma + 1;
  }
  // Reached only when all four parts are good, so a refused region leaves the fields as they were.
  // The int limits above make these casts lossless.
  line->hasRegion = true;
  line->regionX = static_cast<int>(parts[0]);
  line->regionY = static_cast<int>(parts[1]);
  line->regionWidth = static_cast<int>(parts[2]);
  line->regionHeight = static_cast<int>(parts[3]);
  return true;
}

// Whether the pauses and resumes leave any stretch of the recording running;
// one paused from its start to its stop would have no picture.
bool RunsAtAll(const CommandLine& line) {
  std::vector<std::pair<double, bool>> events;  // {seconds, pause?}
  for (double s : line.pauseAt) events.push_back({s, true});
  for (double s : line.resumeAt) events.push_back({s, false});
  // false sorts before true, so at equal times the resume comes before the pause and the recording
  // ends up paused. Schedule in main.cpp sorts the same way; the two must agree, or this check
  // would judge another sequence than the one carried out.
  std::sort(events.begin(), events.end());
  // A duration of 0 means no end, hence infinity.
  const double end = line.duration > 0 ? line.duration : HUGE_VAL;
  bool paused = false;
  double since = 0;  // when the current state began
  for (const auto& event : events) {
    // Events at or after the end have no effect. With a pause at 0, a resume at 5 and a duration
    // of 5, the loop stops here still paused and the answer is false; with a duration of 6, one
    // second from 5 to 6 remains and it is true.
    if (event.first >= end) break;
    // The stretch must be longer than zero: a pause at 0 does not count as having run.
    if (!paused && event.first > since) return true;
    if (event.second != paused) since = event.first;
    paused = event.second;
  }
  // Covers the stretch after the last event, and the case of no events at all.
  return !paused && end > since;
}

// The position in the table is the result, so "both" in kAudio gives 2; reordering a table changes
// the meaning of its options. Case matters, and *value stays untouched when nothing matches.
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

// Expects a freshly constructed line, since options that are absent leave their fields alone. When
// an option is repeated the last value wins, except for --pause-at and --resume-at, which collect.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  // Names in the order of the settings' values.
  static const char* const kAudio[] = {"system", "mic", "both", "none"};
  static const char* const kResolution[] = {"native", "1080p", "720p", "480p"};
  // main.cpp casts the index straight to ScreenBackend, so this order must follow that enum.
  static const char* const kBackend[] = {"auto", "x11", "portal"};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--stats") { line->stats = true; continue; }
    if (option == "--whole-frames") { line->wholeFrames = true; continue; }
    if (option == "--variable-frame-rate") { line->variableFrameRate = true; continue; }
    if (option == "--highlight-pointer") { line->highlightPointer = true; continue; }
    if (option == "--show-clicks") { line->showClicks = true; continue; }
    if (option == "--separate-tracks") { line->separateTracks = true; continue; }
    if (option == "--verbose") { line->verbose = true; continue; }
    if (option == "--overwrite") { line->overwrite = true; continue; }
    // Does not end the walk: a bad option after --help still makes the parse fail.
    if (option == "--help" || option == "-h") { line->help = true; continue; }
    // An unknown option in last place also lands here, which is why the message names both causes.
    if (i + 1 >= argc) {
      *error = "unknown option or missing value: " + option;
      return false;
    }
    // Taken whatever it looks like, so a value may start with a minus, as in --region
    // -1920,0,1280,720.
    const char* value = argv[++i];
    double number = 0;
    unsigned choice = 0;
    bool ok = true;
    if (option == "--repair") {
      line->repair = value;
      ok = !line->repair.empty();
    } else if (option == "--output") {
      line->output = value;
      ok = !line->output.empty();
    } else if (option == "--duration") {
      // An explicit 0 is refused because 0 in the field stands for "until stopped".
      ok = ParseNumber(value, &line->duration) && line->duration > 0;
    } else if (option == "--region") {
      ok = ParseRegion(value, line);
    } else if (option == "--monitor") {
      long long index = 0;
      ok = ParseInteger(value, 0, INT_MAX, &index);
      line->monitor = static_cast<int>(index);
    } else if (option == "--window-title") {
      line->windowTitle = value;
      // An empty text is part of any title and would single out no window.
      ok = !line->windowTitle->empty();
    } else if (option == "--window") {
      ok = ParseWindowId(value, &line->window);
    } else if (option == "--audio") {
      ok = Lookup(value, kAudio, &choice);
      // Set even when the name was not found, but the !ok test below then ends the parse.
      line->audio = choice;
    } else if (option == "--fps") {
      // Below one frame a second a recording is a slide show whose few
      // pictures the grid stretches over minutes.
      ok = ParseNumber(value, &number) && number >= 1 && number <= 240;
      line->fps = number;
    } else if (option == "--resolution") {
      ok = Lookup(value, kResolution, &choice);
      line->resolution = choice;
    } else if (option == "--backend") {
      ok = Lookup(value, kBackend, &line->backend);
    } else if (option == "--watermark") {
      // An empty text is accepted: the optional is then set, so it replaces a stored watermark
      // with none.
      line->watermark = value;
    } else if (option == "--pause-at" || option == "--resume-at") {
      // Zero is allowed, so a recording can begin paused. The moments may come in any order, as
      // they are sorted before use.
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
  // Help and repair produce no recording, and main.cpp handles both before it looks at the output.
  if (!line->help && line->output.empty() && line->repair.empty()) {
    *error = "--output is required";
    return false;
  }
  const bool window = line->windowTitle.has_value() || line->window != 0;
  if (line->windowTitle && line->window != 0) {
    *error = "--window-title and --window exclude each other";
    return false;
  }
  // monitor is -1 when not given, so >= 0 also catches an explicit --monitor 0.
  if (window && (line->hasRegion || line->monitor >= 0)) {
    *error = "a window is recorded wherever it is: --region and --monitor do not go with --window-title or --window";
    return false;
  }
  if (!RunsAtAll(*line)) {
    *error = "the pauses leave nothing to record: --pause-at needs a later --resume-at before the end";
    return false;
  }
  return true;
}
