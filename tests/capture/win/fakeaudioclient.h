#pragma once

// The IAudioClient double of coreaudiodoubles.h: a capture, loopback or
// render stream on one scripted endpoint (see there), with its
// IAudioCaptureClient or IAudioRenderClient service.

#include <windows.h>
#include <audioclient.h>

#include <memory>

struct FakeEndpointState;

// A new client holding one reference.
IAudioClient* NewFakeAudioClient(std::shared_ptr<FakeEndpointState> endpoint);
