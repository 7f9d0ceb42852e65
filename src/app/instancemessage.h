#pragma once

#include <QByteArray>

// The messages a later launch sends to the running instance over its local
// socket. Each is a short fixed text, sent first on a connection of its own;
// none is the beginning of another, so a message is known as soon as its
// last byte arrives, and whatever follows it on the connection is ignored.
enum class InstanceMessage {
  Incomplete,  // the bytes so far begin a message: wait for more
  Unknown,     // no message begins so: ignore the connection
  Activate,    // "2025": come to the front
  Toggle,      // start, pause or resume the recording (the start/pause hot key)
  Stop,        // stop the recording (the stop hot key)
};

// What the bytes received so far on one connection ask for.
InstanceMessage ParseInstanceMessage(const QByteArray& received);

// The text sent for a message; empty for Incomplete and Unknown.
QByteArray InstanceMessageText(InstanceMessage message);

// The running instance's answer once it has taken a toggle or stop message
// (the activation message is not answered).
extern const char kInstanceMessageTaken[];
