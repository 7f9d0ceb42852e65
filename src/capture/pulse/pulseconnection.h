#pragma once

// One client connection to the PulseAudio server (or PipeWire's pulse
// server): a private pa_mainloop and a pa_context on it.
//
// Threads: the object is used by one thread at a time (the thread that runs
// its main loop); only Wakeup may be called from another thread while the
// object is alive.

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <cstdint>

class PulseConnection {
 public:
  PulseConnection();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Starts connecting without waiting (never spawns a server). False when
  // the attempt cannot even start.
  bool BeginConnect();
  // Connects and waits up to timeoutMs for the context to become ready.
  bool Connect(int timeoutMs);
  // Drops the context; the main loop stays usable for timed waits.
  void Disconnect();

  bool IsReady() const;
  // Connecting failed, or the server went away.
  bool IsFailed() const;

  // Runs the main loop once: waits up to timeoutUs for an event, dispatches
  // what arrived. False when the main loop is broken.
  bool Iterate(int64_t timeoutUs);
  // Runs the main loop until the operation completes (and unrefs it). False
  // on timeout (the operation is cancelled), on a null operation or when the
  // connection fails meanwhile.
  bool Wait(pa_operation* operation, int timeoutMs);
  // Interrupts a running Iterate; any thread.
  void Wakeup();

  pa_context* context() const { return context_; }
  // The server's text for the last error of this context.
  const char* LastError() const;

 private:
  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};
