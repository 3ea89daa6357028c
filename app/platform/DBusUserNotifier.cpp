#include "platform/DBusUserNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage notificationCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}
} // namespace

void DBusUserNotifier::deliver(const QString& title, const QString& subtitle)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // A server that reads the body as markup would show a copied "<img src=...>"
    // or "<a href=...>" as a picture or a link: the body goes as text. Servers
    // without markup show the body as it is, so it is escaped only for those
    // that say they read markup (or do not say).
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notificationCall("GetCapabilities")));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [title, subtitle](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *call;
        const bool markup = capabilities.isError() || capabilities.value().contains("body-markup");
        QDBusMessage notify = notificationCall("Notify");
        // The notification is not kept in the server's history: it may name what was copied.
        const QVariantMap hints{{"transient", true}};
        notify << QString("Quillo") << 0u << QString() << title << (markup ? subtitle.toHtmlEscaped() : subtitle)
               << QStringList() << hints << -1;
        // Sent without waiting: the answer (the notification's id, or an error when
        // no server runs) is not needed.
        QDBusConnection::sessionBus().send(notify);
    });
}
