#include "microphonefeed.h"

#include "capture/pulse/pulsetestsupport.h"

struct MicrophoneFeed::Player {
  Player(double frequency, float amplitude) : tone("micsink", frequency, amplitude) {}
  TonePlayer tone;
};

MicrophoneFeed::MicrophoneFeed(double frequency, float amplitude)
    : player_(std::make_unique<Player>(frequency, amplitude)) {}

MicrophoneFeed::~MicrophoneFeed() = default;

bool MicrophoneFeed::Prepare() { return true; }  // the test desktop's default source

bool MicrophoneFeed::Start() { return player_->tone.Start() && player_->tone.WaitUntilFlowing(); }

void MicrophoneFeed::Stop() { player_->tone.Stop(); }
