#include "platform/ScreenLock.h"

#include <QDBusConnection>

ScreenLock::ScreenLock(QObject* parent) : QObject(parent)
{
    // Desktops send the screen saver's signal on either path.
    QDBusConnection session = QDBusConnection::sessionBus();
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
        session.connect(QString(), path, "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                        SLOT(screenSaverActiveChanged(bool)));
    }
    // logind asks this session's own object to lock (loginctl lock-session).
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    if (!sessionId.isEmpty()) {
        QDBusConnection::systemBus().connect("org.freedesktop.login1", sessionPath(sessionId),
                                             "org.freedesktop.login1.Session", "Lock", this, SIGNAL(locked()));
    }
}

QString ScreenLock::sessionPath(const QByteArray& id)
{
    // logind's escaping of an object path element: a byte that is no letter or
    // digit, and a digit at the start, as _ and its two hex digits.
    QString path = "/org/freedesktop/login1/session/";
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char c = id.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0)) {
            path += QChar(c);
        } else {
            path += QString("_%1").arg(uchar(c), 2, 16, QChar('0'));
        }
    }
    return path;
}

void ScreenLock::screenSaverActiveChanged(bool active)
{
    if (active) {
        emit locked();
    }
}
