/*
 * Plays a recording in headless Chromium and reports how far it got. A temporary folder receives a
 * copy of the recording and a page whose script seeks, plays and writes its findings as JSON into
 * a pre element. Chromium then prints the final DOM, from which the JSON is cut out and copied
 * into the result.
 */
#include "support/browserplayback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// The script seeks once the metadata gives a duration: for a 10 s file, a data-from-end of 2 seeks
// to 8 s, and a negative value to the middle, 5 s. The seeked listener is added before currentTime
// is set so that the event cannot be missed. The text stays "pending" until finish runs.
const char kPage[] = R"(<!doctype html><html><body>
<video id="v" muted preload="auto" src="%1" data-from-end="%2"></video>
<pre id="out">pending</pre>
<script>
const v = document.getElementById('v');
const out = {};
const finish = () => { document.getElementById('out').textContent = JSON.stringify(out); };
v.addEventListener('error', () => { out.error = 'media error ' + (v.error ? v.error.code : -1); finish(); });
v.addEventListener('loadedmetadata', () => {
  out.duration = v.duration; out.width = v.videoWidth; out.height = v.videoHeight;
  v.addEventListener('seeked', () => {
    out.seekedTo = v.currentTime;
    v.play().then(() => setTimeout(() => { out.playedTo = v.currentTime; finish(); }, 700),
                  (e) => { out.error = String(e); finish(); });
  }, { once: true });
  const fromEnd = Number(v.dataset.fromEnd);
  v.currentTime = fromEnd >= 0 ? v.duration - fromEnd : v.duration / 2;
});
</script></body></html>
)";

QString ChromiumPath() { return QStandardPaths::findExecutable("chromium"); }

}  // namespace

bool ChromiumAvailable() { return !ChromiumPath().isEmpty(); }

BrowserPlayback PlayInChromium(const std::string& path, double secondsFromEnd) {
  BrowserPlayback result;
  // Holds the media, the page and the browser profile, and deletes them on return; it is declared
  // before the process so that it outlives it.
  QTemporaryDir dir;
  const QString media = dir.filePath("media.mp4");
  const QString page = dir.filePath("page.html");
  QFile pageFile(page);
  if (!QFile::copy(QString::fromStdString(path), media) || !pageFile.open(QIODevice::WriteOnly)) {
    result.error = "cannot prepare the page";
    return result;
  }
  pageFile.write(QString(kPage).arg("media.mp4").arg(secondsFromEnd).toUtf8());
  // Closing flushes the page to disk before Chromium opens it.
  pageFile.close();

  QProcess chromium;
  // Keeps what Chromium logs to standard error out of the DOM read from standard output.
  chromium.setProcessChannelMode(QProcess::SeparateChannels);
  chromium.start(ChromiumPath(),
                 {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + dir.filePath("profile"), "--autoplay-policy=no-user-gesture-required",
                  "--allow-file-access-from-files", "--virtual-time-budget=8000", "--dump-dom",
                  QUrl::fromLocalFile(page).toString()});
  if (!chromium.waitForFinished(60000)) {
    chromium.kill();
    // Waits for the killed process to be gone before its folder is removed.
    chromium.waitForFinished();
    result.error = "chromium did not finish within 60 s";
    return result;
  }
  const QString dom = QString::fromUtf8(chromium.readAllStandardOutput());
  const QRegularExpressionMatch match = QRegularExpression("<pre id=\"out\">(.*)</pre>").match(dom);
  if (!match.hasMatch() || match.captured(1) == "pending") {
    result.error = "the page reported nothing";
    return result;
  }
  const QJsonObject out = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
  // Set even when the page reported a media error; Played() checks error separately.
  result.ran = true;
  result.error = out.value("error").toString().toStdString();
  result.duration = out.value("duration").toDouble();
  result.width = out.value("width").toInt();
  result.height = out.value("height").toInt();
  // A media error before the seek leaves this key out of the JSON, and -1 then marks that no
  // position was reached.
  result.seekedTo = out.value("seekedTo").toDouble(-1);
  result.playedTo = out.value("playedTo").toDouble(-1);
  return result;
}
