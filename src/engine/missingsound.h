#pragma once

#include <string>

// The sound sources a recording's setting wants that the system does not
// have: no sound server, or no default device of that kind (a microphone
// setting on a machine with only a monitor source). The recording then goes
// on without them.
struct MissingSound {
  bool systemSound = false;
  bool microphone = false;

  bool Any() const { return systemSound || microphone; }
};

// Asks the sound system for the default devices that `recordAudio`
// (RecordAudioMode) wants. May wait up to a few seconds for a server that
// does not answer: never on the GUI thread.
MissingSound FindMissingSound(unsigned recordAudio);

// For logs and the command line: "no sound device for the microphone:
// recording the picture and the system sound". Empty when nothing is
// missing.
std::string MissingSoundText(const MissingSound& missing, unsigned recordAudio);
