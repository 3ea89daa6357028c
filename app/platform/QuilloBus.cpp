#include "platform/QuilloBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>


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
    static const bool registered = [] {
        qDBusRegisterMetaType<CopySummary>();
        qDBusRegisterMetaType<QList<CopySummary>>();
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
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && (runtime.isEmpty() || !QFileInfo::exists(QFile::decodeName(runtime) + "/bus"))) {
        return QDBusConnection(QStringLiteral("quillo-no-session-bus"));
    }
    return QDBusConnection::sessionBus();
}
} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const CopySummary& summary)
{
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

bool QuilloBus::exportOnSessionBus(QObject* object, QString* problem)
{
    registerTypes();
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        *problem = "there is no session bus";
        return false;
    }
    if (!bus.registerObject(path, object, QDBusConnection::ExportScriptableSlots)) {
        *problem = "failed to export " + path + ": " + bus.lastError().message();
        return false;
    }
    // Another Quillo (of another data folder) may own the name: it keeps it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        service, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(path);
        *problem = reply.isValid() ? "another program owns " + service + " on the session bus"
                                   : "failed to own " + service + ": " + reply.error().message();
        return false;
    }
    return true;
}

bool QuilloBus::isFromThisUser(const QDBusConnection& connection, const QDBusMessage& message)
{
    const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
    return uid.isValid() && uid.value() == geteuid();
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
    return registered.isValid() && registered.value();
}

QDBusMessage QuilloBusClient::call(const QString& method, const QVariantList& arguments) const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QuilloBus::service, QuilloBus::path, QuilloBus::interface, method);
    message.setArguments(arguments);
    // A call starts no program, even where a bus could start one for the name.
    message.setAutoStartService(false);
    return connection_.call(message, QDBus::Block, kCallTimeoutMsecs);
}

QList<CopySummary> QuilloBusClient::summaries(const QDBusMessage& reply)
{
    if (reply.arguments().isEmpty()) {
        return {};
    }
    return qdbus_cast<QList<CopySummary>>(reply.arguments().first());
}
