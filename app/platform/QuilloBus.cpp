/*
 * Defines the bus names, the marshalling of copy rows, and three ends of the program's session-bus
 * interface. The exporting side takes the name and announces property changes. QuilloBusClient
 * makes blocking calls to the running program. QuilloBusFeed turns the program's copy signals, and
 * owner changes of its name, into Qt signals. Each end gets its connection from sessionBus, which
 * gives a connection that is never connected when no session bus can be found. The exporting side
 * and the client register the row types before they marshal anything.
 */
#include "platform/QuilloBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <dbus/dbus.h>
#include <unistd.h>

const QString QuilloBus::service = QStringLiteral("app.quillo.Quillo");
const QString QuilloBus::path = QStringLiteral("/app/quillo/Quillo");
const QString QuilloBus::interface = QStringLiteral("app.quillo.Quillo");
const QString QuilloBus::unknownDigestError = QStringLiteral("app.quillo.Quillo.Error.UnknownDigest");
const QString QuilloBus::notKeptError = QStringLiteral("app.quillo.Quillo.Error.NotKept");
const QString QuilloBus::failedError = QStringLiteral("app.quillo.Quillo.Error.Failed");

namespace {
// Longer than the program takes to store an added text.
constexpr int kCallTimeoutMsecs = 20000;

void registerTypes()
{
    // The function-local static runs the registration once, even when first calls come at the same
    // time from several threads.
    static const bool registered = [] {
        qDBusRegisterMetaType<CopySummary>();
        qDBusRegisterMetaType<QList<CopySummary>>();
        qDBusRegisterMetaType<CopyRow>();
        qDBusRegisterMetaType<QList<CopyRow>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The user's session bus. Where no address is set and no bus listens in the
// runtime folder there is none: the bus library would otherwise start a bus of
// its own for the display.
QDBusConnection sessionBus()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // With neither an address nor a bus socket in the runtime folder, a connection under a name
    // never connected is returned. Callers then see isConnected() false instead of a bus being
    // started.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo::exists(QFile::decodeName(runtime) + "/bus"))) {
        return QDBusConnection(QStringLiteral("quillo-no-session-bus"));
    }
    return QDBusConnection::sessionBus();
}
} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const CopySummary& summary)
{
    // The fields go into one structure in this order. The reading operator must take them in the
    // same order, and the D-Bus signature follows from their types.
    argument.beginStructure();
    argument << summary.digest << summary.kind << summary.text << summary.created;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, CopySummary& summary)
{
    argument.beginStructure();
    argument >> summary.digest >> summary.kind >> summary.text >> summary.created;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const CopyRow& row)
{
    argument.beginStructure();
    // shortened is appended last inside the same structure, so a CopyRow is one flat struct, not a
    // summary nested in a row.
    argument << row.digest << row.kind << row.text << row.created << row.shortened;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, CopyRow& row)
{
    argument.beginStructure();
    argument >> row.digest >> row.kind >> row.text >> row.created >> row.shortened;
    argument.endStructure();
    return argument;
}

// problem must point to a string; it is written only when the answer is false.
bool QuilloBus::exportOnSessionBus(QObject* object, QString* problem)
{
    registerTypes();
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        *problem = "there is no session bus";
        return false;
    }
    // libdbus stops reading a connection while the messages it has handed out
    // hold more than its limit (63 MiB) and reads again once they are freed,
    // from the thread that frees them: the main thread, where Qt 6.4 cannot
    // turn its socket notifier back on, so one large call would leave the
    // interface deaf for good. The bus bounds each message; reading never pauses.
    dbus_connection_set_max_received_size(static_cast<DBusConnection*>(bus.internalPointer()), LONG_MAX);
    // Only slots, signals and properties marked scriptable are exported.
    if (!bus.registerObject(path, object,
                            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals
                                | QDBusConnection::ExportScriptableProperties)) {
        *problem = "failed to export " + path + ": " + bus.lastError().message();
        return false;
    }
    // Another Quillo (of another data folder) may own the name: it keeps it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // DontQueueService makes the request fail at once instead of waiting in line for the name. Any
    // answer but ServiceRegistered undoes the export, so nothing stays registered under the path.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(path);
        *problem = reply.isValid() ? "another program owns " + service + " on the session bus"
                                   : "failed to own " + service + ": " + reply.error().message();
        return false;
    }
    return true;
}

void QuilloBus::announcePropertiesChanged(const QVariantMap& changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments follow the PropertiesChanged signature: the interface name, the changed
    // values, and an empty list of invalidated names.
    signal << interface << changed << QStringList();
    sessionBus().send(signal);
}

void QuilloBus::askWhetherFromThisUser(const QDBusConnection& connection, const QDBusMessage& message, QObject* context,
                                       std::function<void(bool)> answer)
{
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    // message.service() is the sender's unique name; the bus is asked for that connection's Unix
    // user id.
    ask << message.service();
    // The watcher is a child of context and the lambda runs on context. If context is destroyed
    // before the reply, the watcher goes with it and answer is never called.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answer = std::move(answer)] {
        const QDBusPendingReply<uint> uid = *watcher;
        watcher->deleteLater();
        // An error reply, or a user id other than the effective one, answers false.
        answer(uid.isValid() && uid.value() == geteuid());
    });
}

QuilloBusClient::QuilloBusClient() : connection_(sessionBus())
{
    registerTypes();
}

bool QuilloBusClient::isRunning() const
{
    if (!connection_.isConnected()) {
        return false;
    }
    const QDBusReply<bool> registered = connection_.interface()->isServiceRegistered(QuilloBus::service);
    // A failed query counts as not running.
    return registered.isValid() && registered.value();
}

QDBusMessage QuilloBusClient::call(const QString& method, const QVariantList& arguments) const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QuilloBus::service, QuilloBus::path, QuilloBus::interface, method);
    message.setArguments(arguments);
    // A call starts no program, even where a bus could start one for the name.
    message.setAutoStartService(false);
    // Blocks until the reply comes or the timeout ends. A failure comes back as an error message,
    // not as an exception.
    return connection_.call(message, QDBus::Block, kCallTimeoutMsecs);
}

QList<CopyRow> QuilloBusClient::rows(const QDBusMessage& reply)
{
    // A reply without arguments gives no rows; otherwise its first argument is demarshalled as the
    // row list.
    if (reply.arguments().isEmpty()) {
        return {};
    }
    return qdbus_cast<QList<CopyRow>>(reply.arguments().first());
}

CopyContent QuilloBusClient::content(const QDBusMessage& reply)
{
    const QVariantList values = reply.arguments();
    // value() gives an empty variant for a missing index, so a short reply gives empty fields
    // instead of failing.
    return {values.value(0).toString(), values.value(1).toByteArray(), values.value(2).toString()};
}

QuilloBusFeed::QuilloBusFeed(QObject* parent) : QObject(parent), connection_(sessionBus()) {}

bool QuilloBusFeed::start(QString* problem)
{
    if (!connection_.isConnected()) {
        *problem = "there is no session bus";
        return false;
    }
    // Old-style SLOT strings must match the private slots' signatures exactly, or connect fails
    // and start reports it.
    const QList<std::pair<QString, const char*>> signalSlots = {
        {QStringLiteral("CopyAdded"), SLOT(added(QString, QString, QString))},
        {QStringLiteral("CopyBumped"), SLOT(bumped(QString, QString, QString))},
        {QStringLiteral("CopyDeleted"), SLOT(deleted(QString, QString, QString))},
    };
    for (const auto& [name, slot] : signalSlots) {
        if (!connection_.connect(QuilloBus::service, QuilloBus::path, QuilloBus::interface, name, this, slot)) {
            *problem = "failed to listen to " + name + ": " + connection_.lastError().message();
            return false;
        }
    }
    // The argument filter {service} makes the bus deliver NameOwnerChanged only for the program's
    // name.
    const bool listening =
        connection_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"),
                            {QuilloBus::service}, QString(), this, SLOT(ownerChanged(QString, QString, QString)));
    if (!listening) {
        *problem = "failed to follow " + QuilloBus::service + ": " + connection_.lastError().message();
        return false;
    }
    return true;
}

bool QuilloBusFeed::isRunning() const
{
    const QDBusReply<bool> registered = connection_.interface()->isServiceRegistered(QuilloBus::service);
    return registered.isValid() && registered.value();
}

void QuilloBusFeed::added(const QString& digest, const QString& kind, const QString& summary)
{
    emit copyEvent(QStringLiteral("added"), digest, kind, summary);
}

void QuilloBusFeed::bumped(const QString& digest, const QString& kind, const QString& summary)
{
    emit copyEvent(QStringLiteral("bumped"), digest, kind, summary);
}

void QuilloBusFeed::deleted(const QString& digest, const QString& kind, const QString& summary)
{
    emit copyEvent(QStringLiteral("deleted"), digest, kind, summary);
}

void QuilloBusFeed::ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner)
{
    // The match already filters by name; this check also drops any other name that reaches the
    // slot.
    if (name != QuilloBus::service) {
        return;
    }
    // An empty old owner means the name was just taken, and an empty new owner means it was left.
    // A handover between two owners emits false, then true.
    if (!oldOwner.isEmpty()) {
        emit runningChanged(false);
    }
    if (!newOwner.isEmpty()) {
        emit runningChanged(true);
    }
}
