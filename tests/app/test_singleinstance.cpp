// One instance per user: the lock, the activation message, and the program
// itself started twice and after a crash.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <chrono>
#include <thread>

#include "app/singleinstance.h"
#include "support/programlogs.h"

namespace {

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

}  // namespace
