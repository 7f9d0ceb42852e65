// One instance per user: the lock, the messages a later launch sends (the
// activation, toggle and stop) and how the running instance takes them,
// and the program itself started twice, after a crash, and with a command
// when none runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/launchoptions.h"
#include "app/singleinstance.h"
#include "support/programlogs.h"

namespace {

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

const char* Name(InstanceMessage message) {
  switch (message) {
    case InstanceMessage::Incomplete: return "Incomplete";
    case InstanceMessage::Unknown: return "Unknown";
    case InstanceMessage::Activate: return "Activate";
    case InstanceMessage::Toggle: return "Toggle";
    case InstanceMessage::Stop: return "Stop";
  }
  return "?";
}

TEST(InstanceMessageTest, BytesReceivedSoFarNameTheirMessage) {
  const struct {
    const char* received;
    InstanceMessage expected;
  } cases[] = {
      {"", InstanceMessage::Incomplete},
      {"2025", InstanceMessage::Activate},
      {"toggle", InstanceMessage::Toggle},
      {"stop", InstanceMessage::Stop},
      // On the way: more bytes may follow.
      {"20", InstanceMessage::Incomplete},
      {"togg", InstanceMessage::Incomplete},
      {"s", InstanceMessage::Incomplete},
      // What follows a whole message is not looked at.
      {"2025\n", InstanceMessage::Activate},
      {"togglestop", InstanceMessage::Toggle},
      {"stop\r\n", InstanceMessage::Stop},
      // Nothing begins so.
      {"2026", InstanceMessage::Unknown},
      {"TOGGLE", InstanceMessage::Unknown},
      {"pause", InstanceMessage::Unknown},
      {" stop", InstanceMessage::Unknown},
      {"st0p", InstanceMessage::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Name(ParseInstanceMessage(c.received)), Name(c.expected)) << '"' << c.received << '"';
  }
  for (InstanceMessage message : {InstanceMessage::Activate, InstanceMessage::Toggle, InstanceMessage::Stop}) {
    EXPECT_STREQ(Name(ParseInstanceMessage(InstanceMessageText(message))), Name(message));
  }
  EXPECT_EQ(InstanceMessageText(InstanceMessage::Activate), QByteArray("2025"));
}

TEST(LaunchOptionsTest, CommandsHelpAndQtsOwnArguments) {
  const struct {
    std::vector<const char*> arguments;
    InstanceMessage command;
    bool help;
    bool error;
  } cases[] = {
      {{}, InstanceMessage::Unknown, false, false},
      {{"--toggle"}, InstanceMessage::Toggle, false, false},
      {{"--stop"}, InstanceMessage::Stop, false, false},
      {{"--toggle", "--toggle"}, InstanceMessage::Toggle, false, false},
      {{"-platform", "xcb", "--stop"}, InstanceMessage::Stop, false, false},
      {{"--help"}, InstanceMessage::Unknown, true, false},
      {{"-h", "--toggle"}, InstanceMessage::Toggle, true, false},
      {{"--toggle", "--stop"}, InstanceMessage::Stop, false, true},
      // Qt's options, and anything else, are Qt's business as before.
      {{"-style", "fusion"}, InstanceMessage::Unknown, false, false},
      {{"toggle"}, InstanceMessage::Unknown, false, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("quillon")};
    std::string line;
    for (const char* argument : c.arguments) {
      argv.push_back(const_cast<char*>(argument));
      line += std::string(" ") + argument;
    }
    const LaunchOptions options = ParseLaunchOptions(int(argv.size()), argv.data());
    EXPECT_EQ(options.HasCommand(), c.command != InstanceMessage::Unknown) << line;
    if (options.HasCommand()) {
      EXPECT_STREQ(Name(options.command), Name(c.command)) << line;
    }
    EXPECT_EQ(options.help, c.help) << line;
    EXPECT_EQ(!options.error.empty(), c.error) << line;
  }
}

// Raw bytes on a connection of their own, in the chunks given, to a running
// instance: each known message reaches its signal once (toggle and stop are
// answered), and anything else is dropped with the connection.
TEST(SingleInstanceTest, EachMessageReachesItsSignalAndUnknownOnesAreIgnored) {
  SingleInstance first("quillon-test-dispatch");
  ASSERT_TRUE(first.TryBecomeFirst());
  QSignalSpy activated(&first, &SingleInstance::activationRequested);
  QSignalSpy toggled(&first, &SingleInstance::toggleRequested);
  QSignalSpy stopped(&first, &SingleInstance::stopRequested);
  const struct {
    std::vector<const char*> chunks;
    InstanceMessage expected;  // Unknown: no signal, the connection is dropped
  } cases[] = {
      {{"2025"}, InstanceMessage::Activate},
      {{"toggle"}, InstanceMessage::Toggle},
      {{"stop"}, InstanceMessage::Stop},
      {{"20", "25"}, InstanceMessage::Activate},
      {{"to", "gg", "le"}, InstanceMessage::Toggle},
      {{"st", "op"}, InstanceMessage::Stop},
      {{"togglestop"}, InstanceMessage::Toggle},
      {{"stop", "toggle"}, InstanceMessage::Stop},
      {{"pause"}, InstanceMessage::Unknown},
      {{"to", "ggel"}, InstanceMessage::Unknown},
      {{"TOGGLE"}, InstanceMessage::Unknown},
      {{"2026"}, InstanceMessage::Unknown},
  };
  for (const auto& c : cases) {
    std::string bytes;
    for (const char* chunk : c.chunks) bytes += std::string(chunk) + "|";
    SCOPED_TRACE(bytes);
    activated.clear();
    toggled.clear();
    stopped.clear();
    QLocalSocket client;
    client.connectToServer(first.SocketPath());
    ASSERT_TRUE(client.waitForConnected(5000));
    for (const char* chunk : c.chunks) {
      client.write(chunk);
      client.flush();
      WaitFor([] { return false; }, 50);  // lets the instance read the chunk on its own
    }
    const auto total = [&] { return activated.count() + toggled.count() + stopped.count(); };
    if (c.expected == InstanceMessage::Unknown) {
      EXPECT_TRUE(WaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, 5000))
          << "the connection stayed";
      WaitFor([] { return false; }, 100);  // anything queued would come now
      EXPECT_EQ(total(), 0);
      continue;
    }
    QSignalSpy& expected = c.expected == InstanceMessage::Activate ? activated
                           : c.expected == InstanceMessage::Toggle ? toggled
                                                                   : stopped;
    ASSERT_TRUE(WaitFor([&] { return expected.count() > 0; }, 5000)) << "no signal";
    QByteArray answer;
    WaitFor([&] {
      answer += client.readAll();
      return answer.size() >= 2;
    }, c.expected == InstanceMessage::Activate ? 200 : 5000);
    EXPECT_EQ(answer, c.expected == InstanceMessage::Activate ? QByteArray() : QByteArray("ok"));
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(expected.count(), 1);
    EXPECT_EQ(total(), 1);
    client.disconnectFromServer();
  }
}

// Sends as a later launch would, while this thread's event loop serves the
// listening side.
SingleInstance::SendResult SendFromAnotherThread(InstanceMessage message, int timeoutMs) {
  std::atomic<bool> done{false};
  SingleInstance::SendResult result = SingleInstance::SendResult::NotRunning;
  std::thread sender([&] {
    result = SingleInstance("quillon-test-send").SendToRunning(message, timeoutMs);
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 4 * timeoutMs + 5000)) << "the sender hangs";
  sender.join();
  WaitFor([] { return false; }, 100);  // the queued signal
  return result;
}

// The sending side, as quillon --toggle and --stop use it: taken by a
// running instance; nobody listening; a listener that never answers.
TEST(SingleInstanceTest, SenderTellsDeliveredFromNotRunningAndNoAnswer) {
  QLocalServer::removeServer(SingleInstance("quillon-test-send").SocketPath());
  {
    SingleInstance nobody("quillon-test-send");
    EXPECT_EQ(nobody.SendToRunning(InstanceMessage::Toggle, 1000), SingleInstance::SendResult::NotRunning);
  }
  {
    SingleInstance first("quillon-test-send");
    ASSERT_TRUE(first.TryBecomeFirst());
    QSignalSpy stopped(&first, &SingleInstance::stopRequested);
    EXPECT_EQ(SendFromAnotherThread(InstanceMessage::Stop, 5000), SingleInstance::SendResult::Delivered);
    EXPECT_EQ(stopped.count(), 1);
  }
  // Something else listens there (an instance that does not know the
  // command, or one whose event loop is stuck): it takes the connection
  // but never answers.
  QLocalServer silent;
  const QString path = SingleInstance("quillon-test-send").SocketPath();
  QLocalServer::removeServer(path);
  ASSERT_TRUE(silent.listen(path));
  EXPECT_EQ(SendFromAnotherThread(InstanceMessage::Toggle, 500), SingleInstance::SendResult::NoAnswer);
}

TEST(SingleInstanceTest, SecondInstanceWakesTheFirst) {
  SingleInstance first("quillon-test-instance");
  ASSERT_TRUE(first.TryBecomeFirst());
  SingleInstance second("quillon-test-instance");
  EXPECT_FALSE(second.TryBecomeFirst());

  QSignalSpy woken(&first, &SingleInstance::activationRequested);
  // The second instance blocks while it sends; the first answers from its
  // event loop, so send from another thread.
  bool delivered = false;
  std::thread sender([&] {
    SingleInstance other("quillon-test-instance");
    delivered = other.ActivateRunning();
  });
  EXPECT_TRUE(woken.wait(5000));
  sender.join();
  EXPECT_TRUE(delivered);
}

TEST(SingleInstanceTest, LockIsFreeAgainAfterTheFirstGoes) {
  {
    SingleInstance first("quillon-test-release");
    ASSERT_TRUE(first.TryBecomeFirst());
  }
  SingleInstance next("quillon-test-release");
  EXPECT_TRUE(next.TryBecomeFirst());
}

// The program itself on the test desktop.
class ProgramInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_DATA_HOME", home_.filePath("data"));
    environment_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
    environment_.insert("QT_QPA_PLATFORM", "xcb");
  }

  std::unique_ptr<QProcess> Launch() {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    process->start(QUILLON_PATH, QStringList());
    EXPECT_TRUE(process->waitForStarted());
    return process;
  }

  // Everything the program logged so far.
  QString Logs() const { return ReadProgramLogs(home_.filePath("data/Quillon/log")); }

  bool WaitForLog(const QString& text, int timeoutMs = 10000) const {
    return WaitForProgramLog(home_.filePath("data/Quillon/log"), text, timeoutMs);
  }

  QTemporaryDir home_;
  QProcessEnvironment environment_;
};

TEST_F(ProgramInstanceTest, SecondLaunchWakesTheFirstAndACrashedFirstBlocksNothing) {
  auto first = Launch();
  ASSERT_TRUE(WaitForLog("Machine Info End")) << Logs().toStdString();
  // After glog's own header, the log begins with the machine information.
  QString firstEntry;
  for (const QString& line : Logs().split('\n')) {
    if (line.startsWith('I') || line.startsWith('E') || line.startsWith('W')) {
      firstEntry = line;
      break;
    }
  }
  EXPECT_TRUE(firstEntry.endsWith("------------------Machine Info Begin---------------------"))
      << firstEntry.toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its window is up

  auto second = Launch();
  ASSERT_TRUE(second->waitForFinished(10000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(WaitForLog("activation message received")) << "the first instance was not woken";
  EXPECT_EQ(first->state(), QProcess::Running);

  ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(5000));

  auto third = Launch();
  // A new first instance keeps running instead of handing over and leaving.
  EXPECT_FALSE(third->waitForFinished(3000)) << "the new launch exited: a dead instance blocked it";
  auto fourth = Launch();
  ASSERT_TRUE(fourth->waitForFinished(10000));
  EXPECT_EQ(fourth->exitCode(), 0);
  third->terminate();
  third->waitForFinished(5000);
}

// quillon --toggle or --stop with no instance running: says so on standard
// error and exits with 1, without becoming the instance, logging or needing
// a display (QApplication would abort without one). --help and contradicting
// options are answered the same way.
TEST_F(ProgramInstanceTest, CommandsWithoutARunningInstanceSaySoAndStartNothing) {
  const QString runtime = home_.filePath("runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  environment_.insert("XDG_RUNTIME_DIR", runtime);
  environment_.remove("DISPLAY");
  environment_.remove("WAYLAND_DISPLAY");
  const struct {
    QStringList arguments;
    int exitCode;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
  } cases[] = {
      {{"--stop"}, 1, "", "quillon: Quillon is not running; --stop was not delivered"},
      {{"--toggle"}, 1, "", "quillon: Quillon is not running; --toggle was not delivered"},
      {{"--help"}, 0, "usage: quillon [--toggle | --stop]", ""},
      {{"--toggle", "--stop"}, 2, "", "quillon: --toggle and --stop exclude each other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess command;
    command.setProcessEnvironment(environment_);
    command.start(QUILLON_PATH, c.arguments);
    ASSERT_TRUE(command.waitForFinished(15000)) << "no end within 15 s";
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(command.exitCode(), c.exitCode);
    const QString out = QString::fromUtf8(command.readAllStandardOutput());
    const QString err = QString::fromUtf8(command.readAllStandardError());
    EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
    EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
    if (*c.out == '\0') {
      EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
  }
  // Nothing of a running instance was left: no lock taken and kept, no
  // socket, no log.
  EXPECT_EQ(QDir(runtime).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
  EXPECT_EQ(Logs(), QString());
  // And a plain launch afterwards is the first instance.
  environment_ = QProcessEnvironment::systemEnvironment();
  environment_.insert("XDG_DATA_HOME", home_.filePath("data"));
  environment_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
  environment_.insert("QT_QPA_PLATFORM", "xcb");
  environment_.insert("XDG_RUNTIME_DIR", runtime);
  auto first = Launch();
  // Its window is built once it listens.
  ASSERT_TRUE(WaitForLog("watching SIGTERM")) << Logs().toStdString();
  QProcess command;
  command.setProcessEnvironment(environment_);
  command.start(QUILLON_PATH, {"--stop"});
  ASSERT_TRUE(command.waitForFinished(15000));
  EXPECT_EQ(command.exitCode(), 0) << command.readAllStandardError().toStdString();
  EXPECT_TRUE(WaitForLog("stop message received")) << "the running instance did not take it";
  EXPECT_EQ(first->state(), QProcess::Running);
  first->terminate();
  first->waitForFinished(10000);
}

}  // namespace
