// Global hot keys on Windows (run under Wine): the key and modifier tables,
// registrations that another program (hotkeyholder) sees as taken, a hot
// key that releases only its own registration, WM_HOTKEY messages that
// reach exactly the hot key of their combination, and real key presses made
// with SendInput and, on the X display, with xdotool.

#include <windows.h>

#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRasterWindow>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/globalhotkey.h"
#include "support/logcapture.h"

namespace {

const QKeySequence kAlt9(Qt::AltModifier | Qt::Key_9);
const QKeySequence kShift0(Qt::ShiftModifier | Qt::Key_0);

constexpr int kWaitMs = 10000;

// Runs the event loop until done() holds or the deadline passes.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done()) Sleep(5);
  }
  return true;
}

// Starts a program. Under Wine on a busy machine, creating a process now
// and then fails at once: a few more tries are made then.
::testing::AssertionResult StartProcess(QProcess* process, const QString& program, const QStringList& arguments) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(200);
    process->start(program, arguments);
    if (process->waitForStarted(kWaitMs)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "cannot start " << program.toStdString() << ": "
                                       << process->errorString().toStdString();
}

// Counts the thread messages of one kind that pass the native event
// filters installed before it (the filters asked after the newer ones).
class MessageWitness : public QAbstractNativeEventFilter {
 public:
  explicit MessageWitness(UINT message) : message_(message) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~MessageWitness() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, long* /*result*/) override {
    const MSG* msg = static_cast<const MSG*>(message);
    if (type == "windows_generic_MSG" && msg->hwnd == nullptr && msg->message == message_) ++count_;
    return false;
  }
  int count() const { return count_; }

 private:
  UINT message_;
  int count_ = 0;
};

// Runs the event loop until every message already posted to this thread has
// passed the native event filters: a marker is posted behind them.
::testing::AssertionResult DrainThreadQueue() {
  constexpr UINT kMarker = WM_APP + 0x51;
  MessageWitness marker(kMarker);
  if (!PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0)) {
    return ::testing::AssertionFailure() << "PostThreadMessage failed: " << GetLastError();
  }
  if (!ProcessEventsUntil([&] { return marker.count() > 0; })) {
    return ::testing::AssertionFailure() << "the thread's queue was not processed within " << kWaitMs << " ms";
  }
  return ::testing::AssertionSuccess();
}

// Posts WM_HOTKEY for (virtual key, modifier flags) to this thread, as
// Windows does for a hot key registered without a window.
void PostHotKey(UINT virtual_key, UINT modifiers) {
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_HOTKEY, 0, MAKELPARAM(modifiers, virtual_key)));
}

// Counts the activations of one hot key.
class Activations {
 public:
  explicit Activations(GlobalHotKey* hotkey)
      : connection_(QObject::connect(hotkey, &GlobalHotKey::activated, [this] { ++count_; })) {}
  ~Activations() { QObject::disconnect(connection_); }
  int count() const { return count_; }
  // Waits until `expected` activations arrived, then lets any extra one
  // that is already queued arrive too; returns the count.
  int Await(int expected) {
    ProcessEventsUntil([&] { return count_ >= expected; });
    EXPECT_TRUE(DrainThreadQueue());
    return count_;
  }

 private:
  QMetaObject::Connection connection_;
  int count_ = 0;
};

// Another program (hotkeyholder.exe) holding (virtual key, modifier
// flags), or showing a window titled `title`.
class HotKeyHolder {
 public:
  HotKeyHolder(UINT virtual_key, UINT modifiers) {
    Start({QString::number(virtual_key), QString::number(modifiers)});
  }
  explicit HotKeyHolder(const QString& title) { Start({"window", title}); }
  ~HotKeyHolder() {
    process_.closeWriteChannel();
    // waitForFinished is false too for a holder that has ended already.
    if (!process_.waitForFinished(kWaitMs) && process_.state() != QProcess::NotRunning) {
      ADD_FAILURE() << "hotkeyholder did not end";
      process_.kill();
      process_.waitForFinished(kWaitMs);
    }
  }

  // "held", or "refused <error>"; "shown" for a window.
  std::string answer() const { return answer_.toStdString(); }
  bool held() const { return answer_ == "held"; }
  // Waits until the holder has reported `count` hot-key messages in all.
  bool AwaitPresses(int count) {
    while (presses_ < count) {
      const QString line = ReadLine();
      if (line != "pressed") return false;
      ++presses_;
    }
    return true;
  }

 private:
  void Start(const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EXPECT_TRUE(StartProcess(&process_, QCoreApplication::applicationDirPath() + "/hotkeyholder.exe", arguments));
    answer_ = ReadLine();
  }

  QString ReadLine() {
    QElapsedTimer timer;
    timer.start();
    while (!process_.canReadLine() && timer.elapsed() < 3 * kWaitMs) {
      if (process_.state() == QProcess::NotRunning && !process_.waitForReadyRead(0)) break;
      process_.waitForReadyRead(50);
    }
    return QString::fromLatin1(process_.readLine()).trimmed();
  }

  QProcess process_;
  QString answer_;
  int presses_ = 0;
};

const std::string kRefusedAsTaken = "refused " + std::to_string(ERROR_HOTKEY_ALREADY_REGISTERED);

// Key presses as the keyboard makes them, through SendInput.
struct KeyStroke {
  WORD virtual_key;
  bool up;
};

void SendKeys(const std::vector<KeyStroke>& strokes) {
  std::vector<INPUT> inputs;
  for (const KeyStroke& stroke : strokes) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = stroke.virtual_key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(stroke.virtual_key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = stroke.up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

// modifier down, key down `repeats` times (a held key), key up, modifier up.
std::vector<KeyStroke> Chord(WORD modifier, WORD key, int repeats = 1) {
  std::vector<KeyStroke> strokes{{modifier, false}};
  for (int i = 0; i < repeats; ++i) strokes.push_back({key, false});
  strokes.push_back({key, true});
  strokes.push_back({modifier, true});
  return strokes;
}

// Runs a command line with the Unix shell (Wine's start /unix) and waits
// until it has ended; fails with its output unless it succeeded.
::testing::AssertionResult RunUnixCommand(const QString& command) {
  static int serial = 0;
  const QString base = QStringLiteral("/tmp/quillon-hotkey-test-%1-%2").arg(GetCurrentProcessId()).arg(serial++);
  {
    // start /unix does not wait for the command: its output appears, whole,
    // once it has ended.
    QFile script("Z:" + base + ".sh");
    if (!script.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << "cannot write the script";
    script.write(QStringLiteral("(%1) >%2.part 2>&1\necho \"exit $?\" >>%2.part\nmv %2.part %2.out\nrm -f %2.sh\n")
                     .arg(command, base)
                     .toUtf8());
  }
  QProcess start;
  const ::testing::AssertionResult started = StartProcess(&start, "start.exe", {"/unix", "/bin/sh", base + ".sh"});
  if (!started) return started;
  if (!start.waitForFinished(kWaitMs) && start.state() != QProcess::NotRunning) {
    return ::testing::AssertionFailure() << "start /unix did not end";
  }
  QFile output("Z:" + base + ".out");
  QElapsedTimer timer;
  timer.start();
  while (!output.exists() && timer.elapsed() < 3 * kWaitMs) Sleep(20);
  if (!output.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << command.toStdString() << " did not end";
  const QString text = QString::fromUtf8(output.readAll()).trimmed();
  output.remove();
  if (!text.endsWith("exit 0")) return ::testing::AssertionFailure() << command.toStdString() << ": " << text.toStdString();
  return ::testing::AssertionSuccess();
}

// The command line that gives the X keyboard focus to the window titled
// `title` once it is visible, then types `keys` (xdotool key's arguments)
// through XTest, as a keyboard would.
QString XdoTool(const QString& title, const QString& keys) {
  return QStringLiteral(
             "export DISPLAY='%1'; xdotool search --sync --onlyvisible --name '%2' windowfocus --sync && "
             "xdotool key %3")
      .arg(qEnvironmentVariable("DISPLAY"), title, keys);
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The RegisterHotKey calls of this program, as the system receives them:
// the program's import of RegisterHotKey (the slot of this executable's
// import table that every call goes through) is pointed at a recorder
// that passes each call on.
extern "C" decltype(&RegisterHotKey) __imp_RegisterHotKey;

struct HotKeyRegistration {
  UINT modifiers;
  UINT virtual_key;
};

class RegistrationRecorder {
 public:
  RegistrationRecorder() : original_(__imp_RegisterHotKey) {
    calls().clear();
    Point(&Record);
  }
  ~RegistrationRecorder() { Point(original_); }
  static std::vector<HotKeyRegistration>& calls() {
    static std::vector<HotKeyRegistration> recorded;
    return recorded;
  }

 private:
  static BOOL WINAPI Record(HWND window, int id, UINT modifiers, UINT virtual_key) {
    calls().push_back({modifiers, virtual_key});
    return original()(window, id, modifiers, virtual_key);
  }
  static decltype(&RegisterHotKey)& original() {
    static decltype(&RegisterHotKey) function = nullptr;
    return function;
  }
  void Point(decltype(&RegisterHotKey) function) {
    if (function == &Record) original() = original_;
    DWORD protection = 0;
    ASSERT_TRUE(VirtualProtect(&__imp_RegisterHotKey, sizeof(void*), PAGE_READWRITE, &protection));
    __imp_RegisterHotKey = function;
    VirtualProtect(&__imp_RegisterHotKey, sizeof(void*), protection, &protection);
  }

  decltype(&RegisterHotKey) original_;
};

TEST(GlobalHotKeyWinTables, QtKeysMapToVirtualKeys) {
  struct Case {
    int key;
    quint32 virtual_key;
  };
  const Case cases[] = {
      {Qt::Key_Space, 0x20},     {Qt::Key_0, 0x30},        {Qt::Key_5, 0x35},         {Qt::Key_9, 0x39},
      {Qt::Key_A, 0x41},         {Qt::Key_Q, 0x51},        {Qt::Key_Z, 0x5A},
      // The main keyboard's punctuation keys, by either of their characters
      // (VK_OEM_1 ... VK_OEM_7, VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS,
      // VK_OEM_PERIOD), not the keypad's operator keys.
      {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA},    {Qt::Key_Equal, 0xBB},     {Qt::Key_Plus, 0xBB},
      {Qt::Key_Comma, 0xBC},     {Qt::Key_Less, 0xBC},     {Qt::Key_Minus, 0xBD},     {Qt::Key_Underscore, 0xBD},
      {Qt::Key_Period, 0xBE},    {Qt::Key_Greater, 0xBE},  {Qt::Key_Slash, 0xBF},     {Qt::Key_Question, 0xBF},
      {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BraceLeft, 0xDB},
      {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},      {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
      {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteDbl, 0xDE},
      // The asterisk has no key of its own on the main keyboard.
      {Qt::Key_Asterisk, 0x6A},
      // The keypad's operators carry Qt's keypad bit.
      {Qt::KeypadModifier | Qt::Key_Asterisk, 0x6A}, {Qt::KeypadModifier | Qt::Key_Plus, 0x6B},
      {Qt::KeypadModifier | Qt::Key_Comma, 0x6C},    {Qt::KeypadModifier | Qt::Key_Minus, 0x6D},
      {Qt::KeypadModifier | Qt::Key_Period, 0x6E},   {Qt::KeypadModifier | Qt::Key_Slash, 0x6F},
      {Qt::Key_Escape, 0x1B},    {Qt::Key_Tab, 0x09},      {Qt::Key_Backtab, 0x09},   {Qt::Key_Backspace, 0x08},
      {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},    {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},
      {Qt::Key_Pause, 0x13},     {Qt::Key_Print, 0x2A},    {Qt::Key_Clear, 0x0C},     {Qt::Key_Home, 0x24},
      {Qt::Key_End, 0x23},       {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},
      {Qt::Key_Down, 0x28},      {Qt::Key_PageUp, 0x21},   {Qt::Key_PageDown, 0x22},  {Qt::Key_F1, 0x70},
      {Qt::Key_F12, 0x7B},       {Qt::Key_F13, 0x7C},      {Qt::Key_F24, 0x87},
      // Keys without a mapping.
      {Qt::Key_F25, 0},          {Qt::Key_Exclam, 0},      {Qt::Key_At, 0},           {Qt::Key_Percent, 0},
      {Qt::Key_Shift, 0},        {Qt::Key_Alt, 0},         {Qt::Key_Meta, 0},         {Qt::Key_unknown, 0},
      {Qt::Key_Adiaeresis, 0},   {0, 0},                   {Qt::KeypadModifier | Qt::Key_5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobalHotKey::NativeKeySym(c.key), c.virtual_key) << "Qt key 0x" << std::hex << c.key;
  }
}

TEST(GlobalHotKeyWinTables, QtModifiersMapToModifierFlags) {
  struct Case {
    int modifiers;
    quint32 flags;
  };
  const Case cases[] = {
      {0, 0},
      {Qt::ShiftModifier, MOD_SHIFT},
      {Qt::ControlModifier, MOD_CONTROL},
      {Qt::AltModifier, MOD_ALT},
      {Qt::MetaModifier, MOD_WIN},
      {Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, MOD_CONTROL | MOD_SHIFT},
      {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
       MOD_SHIFT | MOD_CONTROL | MOD_ALT | MOD_WIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobalHotKey::NativeModifiers(c.modifiers), c.flags) << "Qt modifiers 0x" << std::hex << c.modifiers;
  }
}

TEST(GlobalHotKeyWin, DefaultsRegisterAndAreTakenForOtherPrograms) {
  GlobalHotKey start_pause;
  GlobalHotKey stop;
  ASSERT_TRUE(start_pause.SetShortcut(kAlt9));
  ASSERT_TRUE(stop.SetShortcut(kShift0));
  EXPECT_EQ(HotKeyHolder('9', MOD_ALT).answer(), kRefusedAsTaken);
  EXPECT_EQ(HotKeyHolder('0', MOD_SHIFT).answer(), kRefusedAsTaken);
  // Only the exact combinations are taken.
  EXPECT_TRUE(HotKeyHolder('9', MOD_ALT | MOD_SHIFT).held());
  EXPECT_TRUE(HotKeyHolder('0', MOD_ALT).held());
}

// A held key must not repeat the hot key: every registration asks for
// MOD_NOREPEAT beside the combination's own modifiers.
TEST(GlobalHotKeyWin, RegistrationsAskForNoRepeat) {
  RegistrationRecorder recorder;
  GlobalHotKey start_pause;
  GlobalHotKey stop;
  ASSERT_TRUE(start_pause.SetShortcut(kAlt9));
  ASSERT_TRUE(stop.SetShortcut(kShift0));
  const QKeySequence ctrl_shift_q(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Q);
  ASSERT_TRUE(GlobalHotKey::RegisterShortcut(ctrl_shift_q));
  EXPECT_TRUE(GlobalHotKey::UnregisterShortcut(ctrl_shift_q));
  const std::vector<HotKeyRegistration>& calls = RegistrationRecorder::calls();
  ASSERT_EQ(calls.size(), 3u);
  const HotKeyRegistration expected[] = {
      {MOD_ALT | MOD_NOREPEAT, '9'}, {MOD_SHIFT | MOD_NOREPEAT, '0'}, {MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'Q'}};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].modifiers, expected[i].modifiers) << "registration " << i;
    EXPECT_EQ(calls[i].virtual_key, expected[i].virtual_key) << "registration " << i;
  }
  // The messages of a registration with MOD_NOREPEAT still reach it.
  Activations activations(&start_pause);
  PostHotKey('9', MOD_ALT);
  EXPECT_EQ(activations.Await(1), 1);
}

TEST(GlobalHotKeyWin, CombinationHeldByAnotherProgramIsRefused) {
  {
    HotKeyHolder holder('9', MOD_ALT);
    ASSERT_TRUE(holder.held()) << holder.answer();
    LogCapture log;
    GlobalHotKey hotkey;
    EXPECT_FALSE(hotkey.SetShortcut(kAlt9));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "hot key is taken by another program"));
    EXPECT_FALSE(GlobalHotKey::RegisterShortcut(kAlt9));
  }
  // The holder has ended: the combination is free again.
  EXPECT_TRUE(GlobalHotKey::RegisterShortcut(kAlt9));
  EXPECT_TRUE(GlobalHotKey::UnregisterShortcut(kAlt9));
}

TEST(GlobalHotKeyWin, DeletedHotKeyReleasesItsCombination) {
  auto hotkey = std::make_unique<GlobalHotKey>();
  ASSERT_TRUE(hotkey->SetShortcut(kAlt9));
  LogCapture log;
  hotkey.reset();
  EXPECT_TRUE(log.Contains(google::GLOG_INFO, "~GlobalHotKey"));
  EXPECT_TRUE(HotKeyHolder('9', MOD_ALT).held());
}

// Pairs of combinations, among them pairs whose virtual key XOR modifier
// flags coincide (Shift+0, Alt+5 and Ctrl+6 all give 0x34).
TEST(GlobalHotKeyWin, DeletingOneHotKeyLeavesAnothersRegistration) {
  struct Combination {
    QKeySequence sequence;
    UINT virtual_key;
    UINT modifiers;
  };
  const Combination alt9{kAlt9, '9', MOD_ALT};
  const Combination shift0{kShift0, '0', MOD_SHIFT};
  const Combination alt5{QKeySequence(Qt::AltModifier | Qt::Key_5), '5', MOD_ALT};
  const Combination ctrl6{QKeySequence(Qt::ControlModifier | Qt::Key_6), '6', MOD_CONTROL};
  const std::pair<Combination, Combination> pairs[] = {{alt9, shift0}, {shift0, alt5}, {alt5, ctrl6}, {ctrl6, shift0}};
  for (const auto& pair : pairs) {
    const Combination& deleted = pair.first;
    const Combination& kept = pair.second;
    SCOPED_TRACE(deleted.sequence.toString().toStdString() + " deleted, " + kept.sequence.toString().toStdString() +
                 " kept");
    auto first = std::make_unique<GlobalHotKey>();
    GlobalHotKey second;
    ASSERT_TRUE(first->SetShortcut(deleted.sequence));
    ASSERT_TRUE(second.SetShortcut(kept.sequence));
    first.reset();
    EXPECT_EQ(HotKeyHolder(kept.virtual_key, kept.modifiers).answer(), kRefusedAsTaken);
    EXPECT_TRUE(HotKeyHolder(deleted.virtual_key, deleted.modifiers).held());
    // The kept one still answers to its combination.
    Activations activations(&second);
    PostHotKey(kept.virtual_key, kept.modifiers);
    EXPECT_EQ(activations.Await(1), 1);
  }
}

TEST(GlobalHotKeyWin, SecondHotKeyOnTheSameCombinationFailsAndTakesItsMessages) {
  GlobalHotKey first;
  ASSERT_TRUE(first.SetShortcut(kAlt9));
  Activations first_activations(&first);
  {
    LogCapture log;
    GlobalHotKey second;
    EXPECT_FALSE(second.SetShortcut(kAlt9));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "hot key is already registered"));
    Activations second_activations(&second);
    // The newest filter is asked first and consumes the message.
    PostHotKey('9', MOD_ALT);
    EXPECT_EQ(second_activations.Await(1), 1);
    EXPECT_EQ(first_activations.count(), 0);
  }
  // Deleting the failed one leaves the first one's registration in place.
  EXPECT_EQ(HotKeyHolder('9', MOD_ALT).answer(), kRefusedAsTaken);
  PostHotKey('9', MOD_ALT);
  EXPECT_EQ(first_activations.Await(1), 1);
}

TEST(GlobalHotKeyWin, HotKeyMessageReachesOnlyTheHotKeyOfItsCombination) {
  MessageWitness passed_on(WM_HOTKEY);  // asked after the hot keys' filters
  GlobalHotKey alt9;
  GlobalHotKey shift0;
  GlobalHotKey ctrl_a;
  ASSERT_TRUE(alt9.SetShortcut(kAlt9));
  ASSERT_TRUE(shift0.SetShortcut(kShift0));
  ASSERT_TRUE(ctrl_a.SetShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_A)));
  struct Case {
    UINT virtual_key;
    UINT modifiers;
    int expected[3];  // alt9, shift0, ctrl_a
  };
  const Case cases[] = {
      {'9', MOD_ALT, {1, 0, 0}},       {'0', MOD_SHIFT, {0, 1, 0}},    {'A', MOD_CONTROL, {0, 0, 1}},
      {'9', MOD_CONTROL, {0, 0, 0}},   {'0', MOD_ALT, {0, 0, 0}},      {'A', MOD_CONTROL | MOD_SHIFT, {0, 0, 0}},
      {'B', MOD_CONTROL, {0, 0, 0}},   {0, 0, {0, 0, 0}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << "vk 0x" << std::hex << row.virtual_key << " modifiers " << row.modifiers);
    Activations alt9_activations(&alt9);
    Activations shift0_activations(&shift0);
    Activations ctrl_a_activations(&ctrl_a);
    const int passed_before = passed_on.count();
    PostHotKey(row.virtual_key, row.modifiers);
    ASSERT_TRUE(DrainThreadQueue());
    EXPECT_EQ(alt9_activations.count(), row.expected[0]);
    EXPECT_EQ(shift0_activations.count(), row.expected[1]);
    EXPECT_EQ(ctrl_a_activations.count(), row.expected[2]);
    // A message a hot key took is consumed; any other is passed on.
    const bool taken = row.expected[0] + row.expected[1] + row.expected[2] > 0;
    EXPECT_EQ(passed_on.count() - passed_before, taken ? 0 : 1);
  }
  // Other messages with a hot key's parameters are not hot keys.
  Activations alt9_activations(&alt9);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, 0, MAKELPARAM(MOD_ALT, '9')));
  ASSERT_TRUE(DrainThreadQueue());
  EXPECT_EQ(alt9_activations.count(), 0);
}

TEST(GlobalHotKeyWin, RegistrationTest) {
  const QKeySequence ctrl_q(Qt::ControlModifier | Qt::Key_Q);
  ASSERT_TRUE(GlobalHotKey::RegisterShortcut(ctrl_q));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(ctrl_q));
  EXPECT_EQ(HotKeyHolder('Q', MOD_CONTROL).answer(), kRefusedAsTaken);
  {
    GlobalHotKey hotkey;
    EXPECT_FALSE(hotkey.SetShortcut(ctrl_q));
  }
  // The failed hot key's deletion left the test's registration alone.
  EXPECT_EQ(HotKeyHolder('Q', MOD_CONTROL).answer(), kRefusedAsTaken);
  EXPECT_TRUE(GlobalHotKey::UnregisterShortcut(ctrl_q));
  EXPECT_FALSE(GlobalHotKey::UnregisterShortcut(ctrl_q));
  EXPECT_TRUE(HotKeyHolder('Q', MOD_CONTROL).held());

  // A combination a hot key of this program holds fails the test.
  GlobalHotKey hotkey;
  ASSERT_TRUE(hotkey.SetShortcut(kShift0));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(kShift0));
}

TEST(GlobalHotKeyWin, UnmappableCombinationsFail) {
  LogCapture log;
  GlobalHotKey hotkey;
  EXPECT_FALSE(hotkey.SetShortcut(QKeySequence()));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Exclam)));
  EXPECT_FALSE(GlobalHotKey::RegisterShortcut(QKeySequence(Qt::AltModifier | Qt::KeypadModifier | Qt::Key_5)));
  EXPECT_FALSE(GlobalHotKey::UnregisterShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Exclam)));
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "hot key has no key mapping"));
}

TEST(GlobalHotKeyWin, OtherThreadsCannotRegister) {
  LogCapture log;
  bool registered = true;
  std::thread worker([&] { registered = GlobalHotKey::RegisterShortcut(kAlt9); });
  worker.join();
  EXPECT_FALSE(registered);
  EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "GUI thread only"));
  EXPECT_TRUE(HotKeyHolder('9', MOD_ALT).held());
}

TEST(GlobalHotKeyWin, KeyPressesFromInputFireTheirHotKey) {
  GlobalHotKey start_pause;
  GlobalHotKey stop;
  ASSERT_TRUE(start_pause.SetShortcut(kAlt9));
  ASSERT_TRUE(stop.SetShortcut(kShift0));
  Activations start_pause_activations(&start_pause);
  Activations stop_activations(&stop);

  SendKeys(Chord(VK_MENU, '9'));
  EXPECT_EQ(start_pause_activations.Await(1), 1);
  SendKeys(Chord(VK_SHIFT, '0'));
  EXPECT_EQ(stop_activations.Await(1), 1);
  EXPECT_EQ(start_pause_activations.count(), 1);
  // A held key repeats its key-down: Windows fires the hot key once for it
  // (MOD_NOREPEAT, RegistrationsAskForNoRepeat), or a held start key would
  // start a recording and pause it at once. Wine 8 ignores the flag and
  // fires for every key-down. Other modifiers, or none, do not fire. The
  // presses are handled in order, so once the Shift+0 behind them has
  // arrived, they have been too.
  SendKeys(Chord(VK_MENU, '9', 3));
  SendKeys({{'9', false}, {'9', true}});
  SendKeys(Chord(VK_CONTROL, '9'));
  SendKeys({{VK_CONTROL, false}, {VK_MENU, false}, {'9', false}, {'9', true}, {VK_MENU, true}, {VK_CONTROL, true}});
  SendKeys(Chord(VK_SHIFT, '0'));
  EXPECT_EQ(stop_activations.Await(2), 2);
  EXPECT_EQ(start_pause_activations.count(), UnderWine() ? 4 : 2);
}

TEST(GlobalHotKeyWin, KeyPressOfAnotherProgramsCombinationReachesThatProgram) {
  HotKeyHolder holder('9', MOD_ALT);
  ASSERT_TRUE(holder.held()) << holder.answer();
  GlobalHotKey hotkey;
  EXPECT_FALSE(hotkey.SetShortcut(kAlt9));
  Activations activations(&hotkey);
  SendKeys(Chord(VK_MENU, '9'));
  EXPECT_TRUE(holder.AwaitPresses(1));
  EXPECT_EQ(activations.Await(0), 0);
}

// Wine hears only the key presses that reach one of its own X windows: it
// has no system-wide view of the keyboard. So these tests give the X
// keyboard focus to a window of a Windows program first (xdotool
// windowfocus; the test desktop has no window manager). Presses typed into
// programs that do not run under Wine never reach its hot keys.
TEST(GlobalHotKeyWin, KeyPressesOnTheXDisplayFireTheHotKey) {
  GlobalHotKey start_pause;
  GlobalHotKey stop;
  ASSERT_TRUE(start_pause.SetShortcut(kAlt9));
  ASSERT_TRUE(stop.SetShortcut(kShift0));
  Activations start_pause_activations(&start_pause);
  Activations stop_activations(&stop);
  QRasterWindow window;
  const QString title = QStringLiteral("hotkey test %1").arg(GetCurrentProcessId());
  window.setTitle(title);
  window.setGeometry(200, 200, 320, 240);
  window.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return window.isExposed(); }));

  ASSERT_TRUE(RunUnixCommand(XdoTool(title, "alt+9")));
  EXPECT_EQ(start_pause_activations.Await(1), 1);
  // Presses with other modifiers, or none, do not fire; the Shift+0 behind
  // them shows that they have been handled.
  ASSERT_TRUE(RunUnixCommand(XdoTool(title, "9 ctrl+9 ctrl+alt+9 shift+0")));
  EXPECT_EQ(stop_activations.Await(1), 1);
  EXPECT_EQ(start_pause_activations.count(), 1);
}

TEST(GlobalHotKeyWin, KeyPressesInAnotherProgramsWindowFireTheHotKey) {
  GlobalHotKey hotkey;
  ASSERT_TRUE(hotkey.SetShortcut(kAlt9));
  Activations activations(&hotkey);
  const QString title = QStringLiteral("hotkey test other %1").arg(GetCurrentProcessId());
  HotKeyHolder other(title);
  ASSERT_EQ(other.answer(), "shown");
  ASSERT_TRUE(RunUnixCommand(XdoTool(title, "alt+9")));
  EXPECT_EQ(activations.Await(1), 1);
}

TEST(GlobalHotKeyWin, KeyPressesWhileAProgramOutsideWineHasTheFocusFireTheHotKey) {
  GTEST_SKIP() << "Wine hears only the key presses that reach its own X windows: with the X focus on no "
                  "window of a Windows program, xdotool's alt+9 never becomes a WM_HOTKEY under Wine, "
                  "while Windows checks its hot keys against every key press";
}

}  // namespace
