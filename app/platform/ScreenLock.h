#pragma once

#include <QObject>

// Tells when the desktop locks the screen: the session's screen saver
// (org.freedesktop.ScreenSaver ActiveChanged) or logind's Lock of this
// session, whichever the desktop sends. Main thread.
class ScreenLock : public QObject {
    Q_OBJECT
public:
    explicit ScreenLock(QObject* parent = nullptr);

    // The object path of a logind session id ("2" is "/org/freedesktop/login1/session/_32").
    static QString sessionPath(const QByteArray& id);

signals:
    void locked();

private slots:
    void screenSaverActiveChanged(bool active);
};
