/*
 * Reads the arguments in one pass into a LaunchOptions and neither prints nor exits: help, the
 * command and a contradiction are only recorded, for the caller to act on.
 */
#include "app/launchoptions.h"

#include <cstring>

const char kLaunchUsage[] =
    "usage: quillon [--toggle | --stop]\n"
    "  (no option)   start Quillon, or bring the running Quillon to the front\n"
    "  --toggle      start, pause or resume the running Quillon's recording,\n"
    "                as the start/pause hot key does\n"
    "  --stop        stop the running Quillon's recording, as the stop hot key does\n"
    "  --help        show this text\n"
    "Bind the two commands to keys in the desktop's keyboard settings where\n"
    "the program's own hot keys do not reach (Wayland desktops).\n"
    "Exit status: 0 the running Quillon took the command; 1 no Quillon is\n"
    "running, or it did not answer; 2 bad options.\n";

LaunchOptions ParseLaunchOptions(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    InstanceMessage command = InstanceMessage::Unknown;
    if (std::strcmp(argv[i], "--toggle") == 0) {
      command = InstanceMessage::Toggle;
    } else if (std::strcmp(argv[i], "--stop") == 0) {
      command = InstanceMessage::Stop;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      options.help = true;
      continue;
    } else {
      continue;  // Qt's (-platform, -style, ...)
    }
    // Repeating the same command is accepted. With "--toggle --stop" the second differs from the
    // first and sets the error, which no later argument clears.
    if (options.HasCommand() && options.command != command) {
      options.error = "--toggle and --stop exclude each other";
    }
    // The last command wins even after a contradiction, so error has to be looked at before
    // command.
    options.command = command;
  }
  return options;
}
