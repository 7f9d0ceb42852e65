#pragma once

#include <string>

#include "app/instancemessage.h"

// The program's own command-line options. Without them the program starts
// (or wakes the running instance); with --toggle or --stop it only hands
// that command to the running instance, as the start/pause and stop hot
// keys would, and exits. Arguments that are not the program's own are left
// to Qt, as they always were.
struct LaunchOptions {
  // Toggle or Stop when the launch carries a command.
  InstanceMessage command = InstanceMessage::Unknown;
  bool help = false;
  // Set when the options contradict each other.
  std::string error;

  bool HasCommand() const { return command == InstanceMessage::Toggle || command == InstanceMessage::Stop; }
};

LaunchOptions ParseLaunchOptions(int argc, char** argv);

extern const char kLaunchUsage[];
