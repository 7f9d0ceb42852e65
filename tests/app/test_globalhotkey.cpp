// Global hot keys on the test desktop: key presses sent with xdotool reach
// the hot key under every lock state, a combination another X client holds
// is refused, and a released combination can be taken by others again.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QX11Info>
#include <cstdlib>
#include <memory>

#include "app/globalhotkey.h"
#include "support/logcapture.h"

// Xlib's macros (Bool, Status, None, ...) clash with Qt and gtest names, so
// its headers come last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

const QKeySequence kAlt9(Qt::AltModifier | Qt::Key_9);
const QKeySequence kShift0(Qt::ShiftModifier | Qt::Key_0);

// Sends a key combination to the X server as a user would type it.
void Press(const char* keys) { ASSERT_EQ(QProcess::execute("xdotool", {"key", keys}), 0) << keys; }

// Waits until spy has seen `expected` signals, then a little longer so that
// any extra one shows up too; returns the count.
int Activations(QSignalSpy& spy, int expected) {
  QElapsedTimer timer;
  timer.start();
  while (spy.count() < expected && timer.elapsed() < 3000) spy.wait(100);
  QTest::qWait(300);
  return spy.count();
}

// Another X client with its own connection: the X server refuses it a
// combination this program grabbed, and the other way round.
class RivalClient {
 public:
  RivalClient() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~RivalClient() { xcb_disconnect(connection_); }

  // Whether the passive grab of keycode with exactly these modifiers works.
  bool Grab(xcb_keycode_t keycode, uint16_t modifiers) {
    xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 0, root_, modifiers, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
  }

  // Whether a key press of keycode arrives within two seconds.
  bool ReceivesPress(xcb_keycode_t keycode) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool press = (event->response_type & ~0x80) == XCB_KEY_PRESS &&
                           reinterpret_cast<xcb_key_press_event_t*>(event)->detail == keycode;
        std::free(event);
        if (press) return true;
      }
      QTest::qWait(20);
    }
    return false;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

class GlobalHotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QX11Info::isPlatformX11()) GTEST_SKIP() << "needs the xcb platform on the test desktop";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    numlock_ = XkbKeysymToModifiers(display_, XK_Num_Lock);
    ASSERT_NE(numlock_, 0u);
    key9_ = XKeysymToKeycode(display_, XK_9);
    key0_ = XKeysymToKeycode(display_, XK_0);
    XkbStateRec state;
    XkbGetState(display_, XkbUseCoreKbd, &state);
    savedLocks_ = state.locked_mods & (LockMask | numlock_);
    // With the keyboard focus on None the server drops every key press,
    // grabbed or not. A desktop always has a focus; Xvfb starts with
    // PointerRoot, but a window that went away may have left None behind.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == 0) XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  void TearDown() override {
    if (!display_) return;
    SetLocks(savedLocks_);
    XCloseDisplay(display_);
  }

  // Locks exactly the given lock modifiers (Caps Lock, Num Lock).
  void SetLocks(unsigned locks) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask | numlock_, locks);
    XSync(display_, False);
    XkbStateRec state;
    XkbGetState(display_, XkbUseCoreKbd, &state);
    ASSERT_EQ(state.locked_mods & (LockMask | numlock_), locks);
  }

  // The masks under which a press of Alt+something must still count.
  std::vector<uint16_t> AltVariants() const {
    return {Mod1Mask, Mod1Mask | LockMask, static_cast<uint16_t>(Mod1Mask | numlock_),
            static_cast<uint16_t>(Mod1Mask | LockMask | numlock_)};
  }

  Display* display_ = nullptr;
  unsigned numlock_ = 0;
  unsigned savedLocks_ = 0;
  xcb_keycode_t key9_ = 0;
  xcb_keycode_t key0_ = 0;
};

TEST(GlobalHotKeyTables, QtKeysMapToKeySyms) {
  struct Case {
    int key;
    quint32 keysym;
  };
  const Case cases[] = {
      {Qt::Key_0, XK_0},           {Qt::Key_9, XK_9},         {Qt::Key_A, XK_A},
      {Qt::Key_Z, XK_Z},           {Qt::Key_F1, XK_F1},       {Qt::Key_F12, XK_F12},
      {Qt::Key_F24, XK_F24},       {Qt::Key_Space, XK_space}, {Qt::Key_Plus, XK_KP_Add},
      {Qt::Key_Asterisk, XK_KP_Multiply}, {Qt::Key_Tab, XK_Tab}, {Qt::Key_Backtab, XK_Tab},
      {Qt::Key_Enter, XK_Return},  {Qt::Key_PageUp, XK_Prior}, {Qt::Key_PageDown, XK_Next},
      {Qt::Key_Delete, XK_Delete}, {Qt::Key_Print, XK_Print}, {Qt::Key_Left, XK_Left},
      {Qt::Key_Exclam, 0},         {Qt::Key_F25, 0},          {Qt::Key_Shift, 0},
      {Qt::KeypadModifier | Qt::Key_5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobalHotKey::NativeKeySym(c.key), c.keysym) << std::hex << c.key;
}

TEST(GlobalHotKeyTables, QtModifiersMapToCoreMasks) {
  EXPECT_EQ(GlobalHotKey::NativeModifiers(Qt::ShiftModifier), quint32(ShiftMask));
  EXPECT_EQ(GlobalHotKey::NativeModifiers(Qt::ControlModifier), quint32(ControlMask));
  EXPECT_EQ(GlobalHotKey::NativeModifiers(Qt::AltModifier), quint32(Mod1Mask));
  EXPECT_EQ(GlobalHotKey::NativeModifiers(Qt::MetaModifier), quint32(Mod4Mask));
  EXPECT_EQ(GlobalHotKey::NativeModifiers(Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier),
            quint32(ControlMask | ShiftMask));
  EXPECT_EQ(GlobalHotKey::NativeModifiers(0), 0u);
}

TEST(GlobalHotKeyTables, SequenceSplitsIntoKeyAndModifiers) {
  struct Case {
    QKeySequence sequence;
    int key;
    int modifiers;
  };
  const Case cases[] = {
      {QKeySequence(), 0, 0},
      {kAlt9, Qt::Key_9, Qt::AltModifier},
      {QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_A), Qt::Key_A,
       Qt::ControlModifier | Qt::ShiftModifier},
      {QKeySequence(Qt::KeypadModifier | Qt::AltModifier | Qt::Key_5), Qt::KeypadModifier | Qt::Key_5,
       Qt::AltModifier},
      {QKeySequence(QStringLiteral("Shift+0, Alt+1")), Qt::Key_0, Qt::ShiftModifier},
  };
  for (const Case& c : cases) {
    int key = -1;
    int modifiers = -1;
    GlobalHotKey::SplitShortcut(c.sequence, &key, &modifiers);
    EXPECT_EQ(key, c.key) << c.sequence.toString().toStdString();
    EXPECT_EQ(modifiers, c.modifiers) << c.sequence.toString().toStdString();
  }
}

TEST_F(GlobalHotKeyTest, DefaultsFireUnderEveryLockState) {
  GlobalHotKey start_pause;
  GlobalHotKey stop;
  ASSERT_TRUE(start_pause.SetShortcut(kAlt9));
  ASSERT_TRUE(stop.SetShortcut(kShift0));
  QSignalSpy start_pause_spy(&start_pause, &GlobalHotKey::activated);
  QSignalSpy stop_spy(&stop, &GlobalHotKey::activated);

  const unsigned lock_states[] = {0, LockMask, numlock_, LockMask | numlock_};
  int presses = 0;
  for (unsigned locks : lock_states) {
    SCOPED_TRACE(testing::Message() << "locked modifiers " << locks);
    SetLocks(locks);
    ++presses;
    Press("alt+9");
    EXPECT_EQ(Activations(start_pause_spy, presses), presses);
    Press("shift+0");
    EXPECT_EQ(Activations(stop_spy, presses), presses);
    // Each press reaches only its own hot key.
    EXPECT_EQ(start_pause_spy.count(), presses);
  }
}

TEST_F(GlobalHotKeyTest, OtherModifiersDoNotFire) {
  GlobalHotKey hotkey;
  ASSERT_TRUE(hotkey.SetShortcut(kAlt9));
  QSignalSpy spy(&hotkey, &GlobalHotKey::activated);
  Press("9");
  Press("ctrl+alt+9");
  Press("shift+9");
  EXPECT_EQ(Activations(spy, 0), 0);
}

TEST_F(GlobalHotKeyTest, CombinationHeldByAnotherClientIsRefused) {
  RivalClient rival;
  ASSERT_TRUE(rival.Grab(key9_, Mod1Mask));

  GlobalHotKey hotkey;
  EXPECT_FALSE(hotkey.SetShortcut(kAlt9));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(kAlt9));
  QSignalSpy spy(&hotkey, &GlobalHotKey::activated);
  Press("alt+9");
  EXPECT_TRUE(rival.ReceivesPress(key9_));
  EXPECT_EQ(Activations(spy, 0), 0);
}

TEST_F(GlobalHotKeyTest, LockVariantHeldElsewhereFailsAndReleasesTheRest) {
  for (uint16_t taken : {uint16_t(Mod1Mask | LockMask), uint16_t(Mod1Mask | numlock_)}) {
    SCOPED_TRACE(testing::Message() << "rival holds modifiers " << taken);
    {
      RivalClient rival;
      ASSERT_TRUE(rival.Grab(key9_, taken));
      LogCapture log;
      GlobalHotKey hotkey;
      EXPECT_FALSE(hotkey.SetShortcut(kAlt9));
      EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "hot key is taken by another program"));
      // The variants that were grabbed before the refusal are free again.
      RivalClient other;
      for (uint16_t mask : AltVariants()) {
        if (mask == taken) continue;
        EXPECT_TRUE(other.Grab(key9_, mask)) << mask;
      }
    }
  }
}

TEST_F(GlobalHotKeyTest, HeldCombinationIsRefusedToOthersUntilDeleted) {
  auto hotkey = std::make_unique<GlobalHotKey>();
  ASSERT_TRUE(hotkey->SetShortcut(kAlt9));
  {
    RivalClient rival;
    for (uint16_t mask : AltVariants()) EXPECT_FALSE(rival.Grab(key9_, mask)) << mask;
  }
  LogCapture log;
  hotkey.reset();
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "~GlobalHotKey"));
  RivalClient rival;
  for (uint16_t mask : AltVariants()) EXPECT_TRUE(rival.Grab(key9_, mask)) << mask;
}

TEST_F(GlobalHotKeyTest, ReplacedHotKeyAnswersOnlyToTheNewCombination) {
  auto hotkey = std::make_unique<GlobalHotKey>();
  ASSERT_TRUE(hotkey->SetShortcut(kAlt9));
  hotkey = std::make_unique<GlobalHotKey>();
  ASSERT_TRUE(hotkey->SetShortcut(kShift0));
  QSignalSpy spy(hotkey.get(), &GlobalHotKey::activated);

  RivalClient rival;
  ASSERT_TRUE(rival.Grab(key9_, Mod1Mask));
  Press("alt+9");
  EXPECT_TRUE(rival.ReceivesPress(key9_));
  Press("shift+0");
  EXPECT_EQ(Activations(spy, 1), 1);
}

TEST_F(GlobalHotKeyTest, SecondHotKeyOnTheSameCombinationFailsAndTakesThePresses) {
  GlobalHotKey first;
  ASSERT_TRUE(first.SetShortcut(kAlt9));
  QSignalSpy first_spy(&first, &GlobalHotKey::activated);
  {
    GlobalHotKey second;
    EXPECT_FALSE(second.SetShortcut(kAlt9));
    QSignalSpy second_spy(&second, &GlobalHotKey::activated);
    // The newest filter answers first and consumes the press.
    Press("alt+9");
    EXPECT_EQ(Activations(second_spy, 1), 1);
    EXPECT_EQ(first_spy.count(), 0);
  }
  // Deleting the failed one leaves the first one's registration in place.
  RivalClient rival;
  EXPECT_FALSE(rival.Grab(key9_, Mod1Mask));
  Press("alt+9");
  EXPECT_EQ(Activations(first_spy, 1), 1);
}

TEST_F(GlobalHotKeyTest, RegistrationTest) {
  const QKeySequence ctrl_q(Qt::ControlModifier | Qt::Key_Q);
  const xcb_keycode_t key_q = XKeysymToKeycode(display_, XK_q);

  ASSERT_TRUE(GlobalHotKey::RegisterShortcut(ctrl_q));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(ctrl_q));
  {
    RivalClient rival;
    EXPECT_FALSE(rival.Grab(key_q, ControlMask));
    GlobalHotKey hotkey;
    EXPECT_FALSE(hotkey.SetShortcut(ctrl_q));
  }
  EXPECT_TRUE(GlobalHotKey::UnregisterShortcut(ctrl_q));
  EXPECT_FALSE(GlobalHotKey::UnregisterShortcut(ctrl_q));
  {
    RivalClient rival;
    EXPECT_TRUE(rival.Grab(key_q, ControlMask));
  }

  // A combination a hot key of this program holds fails the test.
  GlobalHotKey hotkey;
  ASSERT_TRUE(hotkey.SetShortcut(kShift0));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(kShift0));
}

TEST_F(GlobalHotKeyTest, UnmappableCombinationsFail) {
  LogCapture log;
  GlobalHotKey hotkey;
  EXPECT_FALSE(hotkey.SetShortcut(QKeySequence()));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Exclam)));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_5)));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "hot key has no key mapping"));
}

// Runs in a child process of this test on the offscreen platform.
TEST(GlobalHotKeyOffscreen, FailsCleanlyWithoutX11) {
  if (qgetenv("QUILLON_HOTKEY_OFFSCREEN_CHILD") != "1") GTEST_SKIP() << "runs in the child process only";
  ASSERT_FALSE(QX11Info::isPlatformX11());
  LogCapture log;
  {
    GlobalHotKey hotkey;
    EXPECT_FALSE(hotkey.SetShortcut(kAlt9));
  }
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(kShift0));
  EXPECT_FALSE(GlobalHotKey::UnregisterShortcut(kShift0));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "global hot keys need an X11 connection"));
}

TEST(GlobalHotKeyOffscreen, ChildProcessPasses) {
  if (qgetenv("QUILLON_HOTKEY_OFFSCREEN_CHILD") == "1") GTEST_SKIP();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUILLON_HOTKEY_OFFSCREEN_CHILD", "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=GlobalHotKeyOffscreen.FailsCleanlyWithoutX11"});
  ASSERT_TRUE(child.waitForFinished(20000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

}  // namespace
