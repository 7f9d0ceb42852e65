// The sleep inhibitor against a stand-in org.freedesktop.ScreenSaver on the
// test desktop's session bus: the service runs on its own connection and
// thread, as the desktop's would, and notes every call it gets.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <atomic>

#include "app/sleepinhibitor.h"

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

struct Call {
  QString method;
  QString application;
  QString reason;
  uint cookie = 0;

  bool operator==(const Call& other) const {
    return method == other.method && application == other.application && reason == other.reason &&
           cookie == other.cookie;
  }
};

void PrintTo(const Call& call, std::ostream* out) {
  *out << call.method.toStdString() << "(" << call.application.toStdString() << ", " << call.reason.toStdString()
       << ") cookie " << call.cookie;
}

}  // namespace

// The screen saver's inhibit interface; cookies count up from 41.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  QList<Call> Calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
  }

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    QMutexLocker lock(&mutex_);
    const uint cookie = nextCookie_++;
    calls_.append({"Inhibit", application, reason, cookie});
    return cookie;
  }
  void UnInhibit(uint cookie) {
    QMutexLocker lock(&mutex_);
    calls_.append({"UnInhibit", QString(), QString(), cookie});
  }

 private:
  mutable QMutex mutex_;
  QList<Call> calls_;
  uint nextCookie_ = 41;
};

namespace {

// Owns the service name on a connection of its own, served by its own
// thread, from Start() to Stop().
class FakeScreenSaverService : public QThread {
 public:
  ~FakeScreenSaverService() override { Stop(); }

  bool Start() {
    fake_.moveToThread(this);
    start();
    ready_.acquire();
    return registered_;
  }
  void Stop() {
    if (!isRunning()) return;
    quit();
    wait();
  }
  QList<Call> Calls() const { return fake_.Calls(); }

 protected:
  void run() override {
    static std::atomic<int> count{0};
    const QString name = QString("quillon-fake-screensaver-%1").arg(count++);
    {
      QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
      registered_ = bus.registerObject(kPath, &fake_, QDBusConnection::ExportAllSlots) && bus.registerService(kService);
      ready_.release();
      if (registered_) exec();
      bus.unregisterService(kService);
      bus.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(name);
    fake_.moveToThread(QCoreApplication::instance()->thread());
  }

 private:
  FakeScreenSaver fake_;
  QSemaphore ready_;
  bool registered_ = false;
};

class SleepInhibitorTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    ASSERT_FALSE(ScreenSaverRunning()) << "a screen saver service already runs on the test bus";
  }
  static bool ScreenSaverRunning() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService); }
  static Call Inhibit(const QString& reason, uint cookie) { return {"Inhibit", "Quillon", reason, cookie}; }
  static Call UnInhibit(uint cookie) { return {"UnInhibit", QString(), QString(), cookie}; }
};

TEST_F(SleepInhibitorTest, InhibitsWithNameAndReasonAndReleasesTheSameCookie) {
  FakeScreenSaverService service;
  ASSERT_TRUE(service.Start());
  SleepInhibitor inhibitor;
  EXPECT_FALSE(inhibitor.IsHeld());
  ASSERT_TRUE(inhibitor.Acquire("Recording the screen"));
  EXPECT_TRUE(inhibitor.IsHeld());
  EXPECT_EQ(service.Calls(), QList<Call>({Inhibit("Recording the screen", 41)}));

  inhibitor.Release();
  EXPECT_FALSE(inhibitor.IsHeld());
  EXPECT_EQ(service.Calls(), QList<Call>({Inhibit("Recording the screen", 41), UnInhibit(41)}));

  inhibitor.Release();  // nothing held: nothing sent
  EXPECT_EQ(service.Calls().size(), 2);
}

TEST_F(SleepInhibitorTest, DestructionReleases) {
  FakeScreenSaverService service;
  ASSERT_TRUE(service.Start());
  {
    SleepInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.Acquire("recording"));
  }
  EXPECT_EQ(service.Calls(), QList<Call>({Inhibit("recording", 41), UnInhibit(41)}));
}

// One request at a time: a second Acquire while held asks nothing, and each
// release gives back the cookie of its own request.
TEST_F(SleepInhibitorTest, EachRequestIsReleasedWithItsOwnCookie) {
  FakeScreenSaverService service;
  ASSERT_TRUE(service.Start());
  {
    SleepInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.Acquire("first"));
    ASSERT_TRUE(inhibitor.Acquire("again"));
    inhibitor.Release();
    ASSERT_TRUE(inhibitor.Acquire("second"));
  }
  EXPECT_EQ(service.Calls(), QList<Call>({Inhibit("first", 41), UnInhibit(41), Inhibit("second", 42), UnInhibit(42)}));
}

// No screen saver and, on the test desktop, no system bus: nothing held,
// nothing hangs.
TEST_F(SleepInhibitorTest, WithoutServicesNothingIsHeld) {
  QElapsedTimer timer;
  timer.start();
  SleepInhibitor inhibitor;
  const bool held = inhibitor.Acquire("recording");
  EXPECT_EQ(inhibitor.IsHeld(), held);
  if (!QDBusConnection::systemBus().isConnected()) {
    EXPECT_FALSE(held);
  }
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.IsHeld());
  EXPECT_LT(timer.elapsed(), 5000);
}

// A screen saver that owns its name but never answers: Acquire gives up
// after its short call timeout instead of D-Bus's default 25 seconds.
TEST_F(SleepInhibitorTest, UnansweringServiceDoesNotHang) {
  const QString name = "quillon-hung-screensaver";
  FakeScreenSaver hung;  // served by this thread, which is busy in Acquire
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    ASSERT_TRUE(bus.registerObject(kPath, &hung, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(kService));
  }
  QElapsedTimer timer;
  timer.start();
  {
    SleepInhibitor inhibitor;
    const bool held = inhibitor.Acquire("recording");
    if (!QDBusConnection::systemBus().isConnected()) {
      EXPECT_FALSE(held);
    }
  }
  EXPECT_LT(timer.elapsed(), 5000);
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace

#include "test_sleepinhibitor.moc"
