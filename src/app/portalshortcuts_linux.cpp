// Global shortcuts through the desktop portal on Linux, with QtDBus.
//
//   probe    Properties.Get(GlobalShortcuts, "version"); an error means the
//            portal has no such interface
//   session  CreateSession({handle_token, session_handle_token}) -> Request;
//            its Response carries results{session_handle}
//   bind     BindShortcuts(session, [(id, {description, preferred_trigger})],
//            "", {handle_token}) -> Request; Response 0 bound, 1 declined
//   fire     Activated(session, id, timestamp, {}) from the portal's name
//
// A Request's path is known before the call (the caller's unique name and
// the token), so its Response is subscribed to first; a portal that names
// the request differently gets the subscription moved to its path.

#include <glog/logging.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QVariantMap>

#include "app/globalhotkey.h"
#include "app/portalshortcuts.h"
#include "capture/screenbackend.h"

// One entry of BindShortcuts' a(sa{sv}) list.
struct PortalShortcutEntry {
  QString id;
  QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

// From <X11/Xlib.h>, whose macros (Bool, None, CursorShape) clash with Qt's
// headers: the keysym's name, which is the key's name in shortcut triggers.
extern "C" char* XKeysymToString(unsigned long keysym);

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kStartPauseId = "start-pause";
constexpr const char* kStopId = "stop";
const char kBusName[] = "quillon-portal-shortcuts";

// A handle token: a valid object path element, unique in this process.
QString NewToken() {
  static unsigned counter = 0;
  return QString("quillon_keys%1_%2").arg(QRandomGenerator::global()->bounded(100000)).arg(++counter);
}

// The text of a session_handle result, which portals send as a string or
// as an object path.
QString HandleText(const QVariant& value) {
  if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

// The ids and trigger descriptions of a Response's "shortcuts" result.
QString DescribeBound(const QVariant& value) {
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return QString();
  QList<PortalShortcutEntry> entries;
  value.value<QDBusArgument>() >> entries;
  QStringList parts;
  for (const PortalShortcutEntry& entry : entries) {
    parts << entry.id + "=" + entry.properties.value("trigger_description").toString();
  }
  return parts.join(',');
}

}  // namespace

// The D-Bus side of PortalShortcuts. Every step is a pending call or a
// signal; nothing blocks.
class PortalShortcutsBackend : public QObject {
  Q_OBJECT

 public:
  PortalShortcutsBackend(PortalShortcuts* owner, const QDBusConnection& bus) : owner_(owner), bus_(bus) {
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
  }

  ~PortalShortcutsBackend() override {
    CloseSession();
    for (auto it = requests_.constBegin(); it != requests_.constEnd(); ++it) Unsubscribe(it.key());
  }

  void Start() {
    if (!bus_.isConnected()) {
      LOG(INFO) << "session bus is not available, no portal shortcuts";
      owner_->SetState(PortalShortcuts::State::Unavailable);
      return;
    }
    // Only the portal's own connection may fire the shortcuts.
    bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, "Activated", this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(kPortalService, kPortalPath, kShortcutsInterface, "ShortcutsChanged", this,
                 SLOT(onShortcutsChanged(QDBusMessage)));
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPropertiesInterface, "Get");
    get << QString(kShortcutsInterface) << QString("version");
    Watch(bus_.asyncCall(get), [this](const QDBusMessage& reply) { OnVersion(reply); });
  }

  void Bind(const HotKeySetting& startPause, const HotKeySetting& stop) {
    startPause_ = startPause;
    stop_ = stop;
    wanted_ = true;
    if (owner_->GetState() == PortalShortcuts::State::Probing ||
        owner_->GetState() == PortalShortcuts::State::Unavailable) {
      return;
    }
    CloseSession();
    CreateSession();
  }

  QString Session() const { return session_; }

 private slots:
  void onResponse(const QDBusMessage& message) {
    const auto it = requests_.find(message.path());
    if (it == requests_.end()) return;
    const Request request = it.value();
    requests_.erase(it);
    Unsubscribe(message.path());
    const QList<QVariant> args = message.arguments();
    const uint response = args.size() >= 1 ? args[0].toUInt() : 2;
    const QVariantMap results = args.size() >= 2 ? qdbus_cast<QVariantMap>(args[1]) : QVariantMap();
    if (request.kind == Kind::Create) {
      OnSessionCreated(request.generation, response, results);
    } else {
      OnBound(request.generation, response, results);
    }
  }

  void onActivated(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || session_.isEmpty()) return;
    if (HandleText(args[0]) != session_) return;
    const QString id = args[1].toString();
    if (id == kStartPauseId) {
      emit owner_->startPauseActivated();
    } else if (id == kStopId) {
      emit owner_->stopActivated();
    }
  }

  void onShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || session_.isEmpty() || HandleText(args[0]) != session_) return;
    LOG(INFO) << "portal shortcuts changed by the user: " << DescribeBound(args[1]).toStdString();
  }

 private:
  enum class Kind { Create, Bind };
  struct Request {
    Kind kind;
    unsigned generation;
  };

  template <typename Handler>
  void Watch(const QDBusPendingCall& call, Handler handler) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handler]() {
      watcher->deleteLater();
      handler(watcher->reply());
    });
  }

  void OnVersion(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      LOG(INFO) << "the desktop portal has no global shortcuts: " << reply.errorMessage().toStdString();
      owner_->SetState(PortalShortcuts::State::Unavailable);
      emit owner_->unavailable();
      return;
    }
    const uint version = qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
    LOG(INFO) << "desktop portal global shortcuts,version=" << version;
    owner_->SetState(PortalShortcuts::State::Idle);
    if (wanted_) CreateSession();
  }

  // The path the portal gives a request of this connection with token.
  QString RequestPath(const QString& token) const {
    QString sender = bus_.baseService();
    if (sender.startsWith(':')) sender.remove(0, 1);
    sender.replace('.', '_');
    return QString("%1/request/%2/%3").arg(kPortalPath, sender, token);
  }

  void Subscribe(const QString& path) {
    bus_.connect(kPortalService, path, kRequestInterface, "Response", this, SLOT(onResponse(QDBusMessage)));
  }
  void Unsubscribe(const QString& path) {
    bus_.disconnect(kPortalService, path, kRequestInterface, "Response", this, SLOT(onResponse(QDBusMessage)));
  }

  // Calls a method that answers with a Request, whose Response is expected
  // under kind; a failed call fails the binding.
  void CallRequest(QDBusMessage call, const QString& token, Kind kind) {
    const QString expected = RequestPath(token);
    requests_.insert(expected, Request{kind, generation_});
    Subscribe(expected);
    const QString method = call.member();
    Watch(bus_.asyncCall(call), [this, expected, method](const QDBusMessage& reply) {
      if (!requests_.contains(expected)) return;  // answered already, or dropped
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        LOG(ERROR) << "portal shortcuts " << method.toStdString()
                   << " failed: " << reply.errorMessage().toStdString();
        const Request request = requests_.take(expected);
        Unsubscribe(expected);
        if (request.generation == generation_) owner_->SetState(PortalShortcuts::State::Failed);
        return;
      }
      const QString handle = HandleText(reply.arguments().first());
      if (handle == expected) return;
      // A portal older than handle tokens names the request itself.
      const Request request = requests_.take(expected);
      Unsubscribe(expected);
      requests_.insert(handle, request);
      Subscribe(handle);
    });
  }

  void CreateSession() {
    ++generation_;
    owner_->SetState(PortalShortcuts::State::Binding);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface,
                                                       "CreateSession");
    const QString token = NewToken();
    call << QVariantMap{{"handle_token", token}, {"session_handle_token", NewToken()}};
    CallRequest(call, token, Kind::Create);
  }

  void OnSessionCreated(unsigned generation, uint response, const QVariantMap& results) {
    const QString handle = HandleText(results.value("session_handle"));
    if (generation != generation_) {
      // Superseded by a later Bind(): the session is not wanted.
      if (response == 0 && !handle.isEmpty()) SendClose(handle);
      return;
    }
    if (response != 0 || handle.isEmpty()) {
      LOG(ERROR) << "portal shortcuts session was not created,response=" << response;
      owner_->SetState(PortalShortcuts::State::Failed);
      return;
    }
    session_ = handle;
    LOG(INFO) << "portal shortcuts session " << session_.toStdString();
    BindShortcuts();
  }

  void BindShortcuts() {
    const QList<PortalShortcutEntry> shortcuts{
        Entry(kStartPauseId, QT_TRANSLATE_NOOP("PortalShortcuts", "开始/暂停录制"), startPause_),
        Entry(kStopId, QT_TRANSLATE_NOOP("PortalShortcuts", "停止录制"), stop_),
    };
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, "BindShortcuts");
    const QString token = NewToken();
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{"handle_token", token}};
    CallRequest(call, token, Kind::Bind);
  }

  static PortalShortcutEntry Entry(const char* id, const char* description, const HotKeySetting& hotkey) {
    PortalShortcutEntry entry{id, {{"description", QCoreApplication::translate("PortalShortcuts", description)}}};
    const QString trigger = PortalShortcuts::TriggerText(hotkey.modifiers, hotkey.key);
    if (!trigger.isEmpty()) entry.properties.insert("preferred_trigger", trigger);
    return entry;
  }

  void OnBound(unsigned generation, uint response, const QVariantMap& results) {
    if (generation != generation_) return;
    if (response == 0) {
      LOG(INFO) << "portal shortcuts bound: " << DescribeBound(results.value("shortcuts")).toStdString();
      owner_->SetState(PortalShortcuts::State::Bound);
    } else if (response == 1) {
      LOG(INFO) << "portal shortcuts declined by the user";
      owner_->SetState(PortalShortcuts::State::Declined);
    } else {
      LOG(ERROR) << "portal shortcuts were not bound,response=" << response;
      owner_->SetState(PortalShortcuts::State::Failed);
    }
  }

  void SendClose(const QString& session) {
    bus_.send(QDBusMessage::createMethodCall(kPortalService, session, kSessionInterface, "Close"));
  }

  void CloseSession() {
    if (session_.isEmpty()) return;
    LOG(INFO) << "closing portal shortcuts session " << session_.toStdString();
    SendClose(session_);
    session_.clear();
  }

  PortalShortcuts* owner_;
  QDBusConnection bus_;
  QHash<QString, Request> requests_;  // by Request object path
  QString session_;
  unsigned generation_ = 0;
  bool wanted_ = false;
  HotKeySetting startPause_;
  HotKeySetting stop_;
};

PortalShortcuts::PortalShortcuts(QObject* parent) : QObject(parent) {
  backend_ = std::make_unique<PortalShortcutsBackend>(this, QDBusConnection::sessionBus());
  backend_->Start();
}

PortalShortcuts::PortalShortcuts(const QString& busAddress, QObject* parent) : QObject(parent) {
  backend_ = std::make_unique<PortalShortcutsBackend>(this, QDBusConnection::connectToBus(busAddress, kBusName));
  backend_->Start();
}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::Bind(const HotKeySetting& startPause, const HotKeySetting& stop) {
  backend_->Bind(startPause, stop);
}

QString PortalShortcuts::SessionHandle() const { return backend_->Session(); }

void PortalShortcuts::SetState(State state) {
  if (state_ == state) return;
  state_ = state;
  emit stateChanged(state);
}

QString PortalShortcuts::TriggerText(int modifiers, int key) {
  quint32 keysym = GlobalHotKey::NativeKeySym(key);
  // Letters by their lower-case keysym: the upper-case one means Shift.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) keysym = static_cast<quint32>(key - Qt::Key_A + 'a');
  const char* name = keysym != 0 ? XKeysymToString(keysym) : nullptr;
  if (name == nullptr) return QString();
  QStringList parts;
  if (modifiers & Qt::ControlModifier) parts << "CTRL";
  if (modifiers & Qt::AltModifier) parts << "ALT";
  if (modifiers & Qt::ShiftModifier) parts << "SHIFT";
  if (modifiers & Qt::MetaModifier) parts << "LOGO";
  parts << QString::fromLatin1(name);
  return parts.join('+');
}

PortalShortcuts* CreatePortalShortcuts(QObject* parent) {
  if (!IsWaylandSession()) return nullptr;
  return new PortalShortcuts(parent);
}

#include "portalshortcuts_linux.moc"
