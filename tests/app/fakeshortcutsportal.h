#pragma once

// A stand-in for the desktop portal's global shortcuts. Register it as a
// virtual object at /org/freedesktop/portal/desktop (with sub-paths) on a
// connection that owns org.freedesktop.portal.Desktop: it answers the
// interface's version property, CreateSession and BindShortcuts through
// Request objects' Response signals, and Session.Close, and notes what it
// was asked. Calls are served on the thread of the object's owner.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <ostream>

namespace fakeportal {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// One bound shortcut as the portal got it.
struct Shortcut {
  QString id;
  QString description;
  QString trigger;
  bool operator==(const Shortcut& other) const {
    return id == other.id && description == other.description && trigger == other.trigger;
  }
};

inline void PrintTo(const Shortcut& s, std::ostream* out) {
  *out << s.id.toStdString() << " \"" << s.description.toStdString() << "\" " << s.trigger.toStdString();
}

// One (id, properties) entry of the interface's a(sa{sv}) lists.
struct ShortcutEntry {
  QString id;
  QVariantMap properties;
};

}  // namespace fakeportal

Q_DECLARE_METATYPE(fakeportal::ShortcutEntry)

inline QDBusArgument& operator<<(QDBusArgument& argument, const fakeportal::ShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, fakeportal::ShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

namespace fakeportal {

struct FakePortalState {
  bool hasShortcuts = true;
  uint bindResponse = 0;
  // The Response signal goes out before the method's reply (a fast portal).
  bool respondFirst = false;

  QStringList calls;           // member names, in order
  QStringList sessions;        // created, in order
  QStringList closedSessions;  // Session.Close calls
  QString boundSession;
  QList<Shortcut> bound;
};

class FakeShortcutsPortal : public QDBusVirtualObject, public FakePortalState {
 public:
  FakeShortcutsPortal() {
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
  }

  void Reset(bool answerFirst) {
    static_cast<FakePortalState&>(*this) = FakePortalState();
    respondFirst = answerFirst;
  }

  QString introspect(const QString&) const override { return QString(); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    calls << message.member();
    if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get") {
      const bool known = hasShortcuts && message.arguments().value(0).toString() == kShortcuts;
      connection.send(known ? message.createReply(QVariant::fromValue(QDBusVariant(uint(2))))
                            : message.createErrorReply(QDBusError::InvalidArgs, "No such interface"));
      return true;
    }
    if (message.interface() == "org.freedesktop.portal.Session" && message.member() == "Close") {
      closedSessions << message.path();
      connection.send(message.createReply());
      return true;
    }
    if (message.interface() != kShortcuts) return false;
    const QString sender = message.service().mid(1).replace('.', '_');
    if (message.member() == "CreateSession") {
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
      const QString session =
          QString("%1/session/%2/%3").arg(kPath, sender, options.value("session_handle_token").toString());
      sessions << session;
      Answer(message, connection, RequestPath(sender, options), 0, {{"session_handle", session}});
      return true;
    }
    if (message.member() == "BindShortcuts") {
      Bind(message, connection, sender);
      return true;
    }
    return false;
  }

 private:
  void Bind(const QDBusMessage& message, const QDBusConnection& connection, const QString& sender) {
    const QList<QVariant> args = message.arguments();
    boundSession = args.value(0).value<QDBusObjectPath>().path();
    QList<ShortcutEntry> entries;
    args.value(1).value<QDBusArgument>() >> entries;
    bound.clear();
    QList<ShortcutEntry> results;
    for (const ShortcutEntry& e : entries) {
      const QVariant trigger = e.properties.value("preferred_trigger");
      bound << Shortcut{e.id, e.properties.value("description").toString(), trigger.toString()};
      results << ShortcutEntry{e.id, {{"trigger_description", trigger}}};
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
    Answer(message, connection, RequestPath(sender, options), bindResponse,
           {{"shortcuts", QVariant::fromValue(results)}});
  }

  static QString RequestPath(const QString& sender, const QVariantMap& options) {
    return QString("%1/request/%2/%3").arg(kPath, sender, options.value("handle_token").toString());
  }

  void Answer(const QDBusMessage& call, const QDBusConnection& connection, const QString& request, uint response,
              const QVariantMap& results) {
    QDBusMessage signal = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
    signal << response << results;
    const QDBusMessage reply = call.createReply(QVariant::fromValue(QDBusObjectPath(request)));
    if (respondFirst) connection.send(signal);
    connection.send(reply);
    if (!respondFirst) connection.send(signal);
  }
};

// The portal's Activated signal of one shortcut of a session.
inline QDBusMessage ActivatedSignal(const QString& session, const QString& id) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, "Activated");
  signal << QVariant::fromValue(QDBusObjectPath(session)) << id << quint64(1234) << QVariantMap();
  return signal;
}

}  // namespace fakeportal
