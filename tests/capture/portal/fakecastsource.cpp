/*
 * Runs the fake screen-cast program as a child process and learns its PipeWire node from the line
 * it prints. Start blocks until that line arrives, the child exits or 10 s pass; Node() and
 * PipeWireSocket() are meant for use after it succeeds. Stop, also called by the destructor, asks
 * the child to end and kills it after 5 s.
 */
#include "capture/portal/fakecastsource.h"

#include <QElapsedTimer>

FakeCastSource::~FakeCastSource() { Stop(); }

bool FakeCastSource::Start(const QProcessEnvironment& environment, int width, int height, uint32_t colour,
                           int frames, std::string* error) {
  const QString dir = environment.value("PIPEWIRE_RUNTIME_DIR", environment.value("XDG_RUNTIME_DIR"));
  socket_ = dir + "/" + environment.value("PIPEWIRE_REMOTE", "pipewire-0");
  process_.setProcessEnvironment(environment);
  // Diagnostics go to the test's own stderr, which keeps the child's stdout for the node line.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(FAKE_CAST_SOURCE_PATH, {QString::number(width), QString::number(height),
                                         "0x" + QString::number(colour, 16), QString::number(frames)});
  if (!process_.waitForStarted(5000)) {
    *error = "the fake cast source does not start: " + process_.errorString().toStdString();
    return false;
  }
  QElapsedTimer waited;
  waited.start();
  while (!process_.canReadLine() && process_.state() == QProcess::Running && waited.elapsed() < 10000) {
    process_.waitForReadyRead(200);
  }
  const QByteArray line = process_.readLine().trimmed();
  if (!line.startsWith("node ")) {
    *error = "the fake cast source named no node in 10 s (PipeWire at " + socket_.toStdString() + ")";
    Stop();
    return false;
  }
  // Skips the five characters of the prefix: "node 42" gives 42.
  node_ = line.mid(5).toUInt();
  return true;
}

void FakeCastSource::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}
