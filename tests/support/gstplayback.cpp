/*
 * Checks recordings with GStreamer through external programs, so the tests need not link to it.
 * Run starts a program under a deadline and returns its output, which each caller parses: the
 * availability probe expects a printed word, the discoverer a duration line, and playback a JSON
 * object.
 */
#include "support/gstplayback.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const char kPython[] = "/usr/bin/python3";  // the system's, which has the GStreamer binding

// Runs a program to its end within the deadline; its standard output.
QString Run(const QString& program, const QStringList& args, int timeoutMs, bool* finished) {
  QProcess process;
  process.start(program, args);
  *finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
  // Also taken when the program crashed; a non-zero exit code alone still counts as finished.
  if (!*finished) {
    process.kill();
    process.waitForFinished(5000);
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

bool GStreamerAvailable() {
  if (QStandardPaths::findExecutable("gst-discoverer-1.0").isEmpty()) return false;
  bool finished = false;
  // A missing binding makes the import fail before anything is printed, so the comparison with
  // "True" fails as well as when an element is not found.
  const QString found = Run(kPython, {"-c", "import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst;"
                                            "Gst.init(None); print(all(Gst.ElementFactory.find(n) for n in "
                                            "('qtdemux', 'avdec_h264', 'avdec_aac', 'playbin')))"},
                            20000, &finished);
  return finished && found.trimmed() == "True";
}

double DiscovererSeconds(const std::string& path) {
  bool finished = false;
  const QString out = Run("gst-discoverer-1.0", {QString::fromStdString(path)}, 30000, &finished);
  const QRegularExpressionMatch match =
      QRegularExpression("Duration: (\\d+):(\\d\\d):(\\d\\d\\.\\d+)").match(out);
  // -1 stands for no duration, whether the tool overran, crashed or printed no matching line.
  if (!finished || !match.hasMatch()) return -1;
  // "0:01:02.500000000" gives 0 x 3600 + 1 x 60 + 2.5 = 62.5 seconds.
  return match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toDouble();
}

GstPlayback PlayInGStreamer(const std::string& path, double secondsFromEnd) {
  GstPlayback result;
  bool finished = false;
  const QString out = Run(kPython, {QUILLON_GST_PLAYBACK_SCRIPT, QString::fromStdString(path),
                                    QString::number(secondsFromEnd)},
                          60000, &finished);
  const QJsonObject report = QJsonDocument::fromJson(out.trimmed().toUtf8()).object();
  // Output that is not a JSON object parses to an empty one, so it is handled like a run that did
  // not finish.
  if (!finished || report.isEmpty()) {
    result.error = "gstplayback.py reported nothing";
    return result;
  }
  result.ran = true;
  result.error = report.value("error").toString().toStdString();
  // A key the script left out becomes -1, which keeps it apart from a real position of 0.
  result.duration = report.value("duration").toDouble(-1);
  result.seekedTo = report.value("seekedTo").toDouble(-1);
  result.firstPicture = report.value("firstPicture").toDouble(-1);
  result.lastPicture = report.value("lastPicture").toDouble(-1);
  result.reachedEnd = report.value("reachedEnd").toBool();
  return result;
}
