#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <cstdint>
#include <string>

// A stand-in for a desktop's screen-cast stream (fakecastsource_main.cpp):
// a PipeWire video node of one colour, on the PipeWire that the given
// environment names (the Wayland test desktop's). The fake portal hands
// out a connection to PipeWireSocket() and Node() as its stream.
class FakeCastSource {
 public:
  FakeCastSource() = default;
  ~FakeCastSource();

  // Starts the node: width x height of colour (0xRRGGBB), sending frames
  // pictures at 30 fps (-1: no limit; 0: none). False with the reason.
  bool Start(const QProcessEnvironment& environment, int width, int height, uint32_t colour, int frames,
             std::string* error);
  uint32_t Node() const { return node_; }
  QString PipeWireSocket() const { return socket_; }
  // Ends it: its node goes away.
  void Stop();

 private:
  QProcess process_;
  uint32_t node_ = 0;
  QString socket_;
};
