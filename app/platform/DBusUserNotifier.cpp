#include "platform/DBusUserNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

void DBusUserNotifier::deliver(const QString& title, const QString& subtitle)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
    // The notification is not kept in the server's history: it may name what was copied.
    const QVariantMap hints{{"transient", true}};
    notify << QString("Quillo") << 0u << QString() << title << subtitle << QStringList() << hints << -1;
    // Sent without waiting: the answer (the notification's id, or an error when no
    // server runs) is not needed.
    bus.send(notify);
}
