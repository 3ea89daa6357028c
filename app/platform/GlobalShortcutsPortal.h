#pragma once

#include "platform/HotKeyCenter.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

class QDBusMessage;

// Global keys on a Wayland desktop through the desktop portal's GlobalShortcuts
// interface (KDE Plasma offers it): the program's shortcuts are bound in a
// portal session, each under its hot key's identifier with its description and
// its combination as the preferred trigger; the desktop may ask the user to
// confirm them or let them choose other keys. A press comes back as the
// session's Activated signal.
//
// Binding is asynchronous: a grab is Grabbed at once, and the shortcuts are
// bound together after the current event, in a new session each time they
// change (the old session is closed), since portals bind a session's shortcuts
// once. The shortcuts count as bound once the portal said so; what it refuses
// is said on the console and to the center.
class GlobalShortcutsPortal : public KeyGrabber {
    Q_OBJECT
public:
    // Whether the bus has a desktop portal with GlobalShortcuts. Asks it,
    // waiting a few seconds at most.
    static bool isOffered(const QDBusConnection& bus);
    // The combination in the portal's trigger notation ("CTRL+SHIFT+v"); empty
    // for a key the notation has no name for.
    static QString preferredTrigger(QKeyCombination combination);

    explicit GlobalShortcutsPortal(QDBusConnection bus, QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    Grab grab(const HotKey& hotKey) override;
    void ungrab(const HotKey& hotKey) override;

private slots:
    // The slots take the whole message: QtDBus matches no slot whose
    // parameter types are not registered yet when it connects.
    void requestAnswered(const QDBusMessage& message);
    void activated(const QDBusMessage& message);

private:
    struct Shortcut {
        QKeyCombination combination;
        QString description;
    };

    void renewSession();
    void bindShortcuts();
    void closeSession(const QString& session);
    // Says on the console why the shortcuts are not bound, and tells the center.
    void refuse(const QString& reason);
    // Calls a method of the portal whose answer comes as a request's Response;
    // answers the request's path, or nothing when the call failed.
    QString request(const QString& method, QVariantList arguments, const QString& token);
    void listenToRequest(const QString& path);
    void stopListening(const QString& path);
    QString nextToken();

    QDBusConnection bus_;
    QHash<QString, Shortcut> shortcuts_; // by hot-key identifier
    QTimer renewal_;
    QString session_;
    QString creating_;    // the request making the session to bind
    QSet<QString> stale_; // requests making sessions no longer wanted
    QString binding_;     // the request binding the shortcuts
    QSet<QString> listened_;
    int tokens_ = 0;
};
