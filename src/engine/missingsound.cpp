/*
 * Finds which sound sources a recording mode asks for have no default device, and words the result
 * as one line of text.
 */
#include "engine/missingsound.h"

#include "capture/audiodevices.h"
#include "core/appsettings.h"

namespace {

bool WantsSystemSound(unsigned recordAudio) {
  return recordAudio == SystemSound || recordAudio == MicrophoneAndSystemSound;
}

bool WantsMicrophone(unsigned recordAudio) {
  return recordAudio == Microphone || recordAudio == MicrophoneAndSystemSound;
}

}  // namespace

// A non-zero result from a lookup counts as missing. A source the mode does not ask for is not
// looked up and stays false.
MissingSound FindMissingSound(unsigned recordAudio) {
  MissingSound missing;
  // The lookups fill these in; only their return values are used.
  std::string id;
  std::string name;
  if (WantsSystemSound(recordAudio)) missing.systemSound = GetDefaultSpeaker(id, name) != 0;
  if (WantsMicrophone(recordAudio)) missing.microphone = GetDefaultMicrophone(id, name) != 0;
  return missing;
}

std::string MissingSoundText(const MissingSound& missing, unsigned recordAudio) {
  if (!missing.Any()) return std::string();
  // A source is left only if it was wanted and found, so with both missing the text ends in
  // "recording the picture only".
  const bool systemLeft = WantsSystemSound(recordAudio) && !missing.systemSound;
  const bool microphoneLeft = WantsMicrophone(recordAudio) && !missing.microphone;
  std::string text = "no sound device for ";
  text += missing.systemSound && missing.microphone ? "the system sound and the microphone"
          : missing.systemSound                     ? "the system sound"
                                                    : "the microphone";
  text += ": recording the picture";
  if (systemLeft) text += " and the system sound";
  if (microphoneLeft) text += " and the microphone";
  if (!systemLeft && !microphoneLeft) text += " only";
  return text;
}
