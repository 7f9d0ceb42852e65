#pragma once

#include <memory>

// A tone into the test desktop's virtual microphone ("VirtualMicrophone",
// fed through the sound server's "micsink"), which is made the default
// microphone the program records for as long as the object lives (under
// Wine the prefix's default input; the test desktop's server has it so).
class MicrophoneFeed {
 public:
  MicrophoneFeed(double frequency, float amplitude);
  ~MicrophoneFeed();

  // Makes the virtual microphone the default one; false when it is not there.
  bool Prepare();
  // Plays the tone until Stop; true once it reaches the microphone's sink.
  bool Start();
  void Stop();

 private:
  struct Player;
  std::unique_ptr<Player> player_;
};
