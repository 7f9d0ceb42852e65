#include "microphonefeed.h"

#include <memory>
#include <string>

#include "capture/win/wasapitestsupport.h"

struct MicrophoneFeed::Player {
  double frequency;
  float amplitude;
  WineDefaultDevices defaults;
  std::unique_ptr<UnixTonePlayer> tone;
};

MicrophoneFeed::MicrophoneFeed(double frequency, float amplitude)
    : player_(std::make_unique<Player>(Player{frequency, amplitude, {}, nullptr})) {}

MicrophoneFeed::~MicrophoneFeed() = default;

bool MicrophoneFeed::Prepare() {
  const std::wstring microphone = FindEndpoint(eCapture, L"VirtualMicrophone");
  return !microphone.empty() && player_->defaults.Set(L"DefaultInput", microphone);
}

bool MicrophoneFeed::Start() {
  player_->tone = std::make_unique<UnixTonePlayer>("micsink", player_->frequency, player_->amplitude);
  return player_->tone->Start();
}

void MicrophoneFeed::Stop() {
  if (player_->tone) player_->tone->Stop();
  player_->tone.reset();
}
