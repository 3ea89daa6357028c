#include "platform/DBusUserNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kLastDeliveriesMsecs = 2000;

QDBusMessage notificationCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}
} // namespace

DBusUserNotifier::~DBusUserNotifier()
{
    const QDeadlineTimer deadline(kLastDeliveriesMsecs);
    while (*pending_ > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

void DBusUserNotifier::deliver(const QString& title, const QString& subtitle)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    ++*pending_;
    // A server that reads the body as markup would show a copied "<img src=...>"
    // or "<a href=...>" as a picture or a link: the body goes as text. Servers
    // without markup show the body as it is, so it is escaped only for those
    // that say they read markup (or do not say).
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notificationCall("GetCapabilities")));
    const auto notify = [title, subtitle, desktopEntry = desktopEntry_,
                         pending = pending_](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *call;
        const bool markup = capabilities.isError() || capabilities.value().contains("body-markup");
        QDBusMessage message = notificationCall("Notify");
        // The notification is not kept in the server's history: it may name what was copied.
        const QVariantMap hints{{"transient", true}, {"desktop-entry", desktopEntry}};
        message << QString("Quillo") << 0u << desktopEntry << title << (markup ? subtitle.toHtmlEscaped() : subtitle)
                << QStringList() << hints << -1;
        // The answer (the notification's id, or an error when no server runs)
        // only says that the notification is no longer on its way.
        auto* sent = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
        QObject::connect(sent, &QDBusPendingCallWatcher::finished, [pending](QDBusPendingCallWatcher* answer) {
            answer->deleteLater();
            --*pending;
        });
    };
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, notify);
}
