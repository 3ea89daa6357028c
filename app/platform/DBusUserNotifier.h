#pragma once

#include "platform/UserNotifier.h"

#include <memory>

// Desktop notifications through the freedesktop notification service on the
// session bus. Delivery never waits for the service; without one it is silent.
// The body is sent as text, never as markup. A notification asked for just
// before the program ends (a file that could not be saved at quit) still
// reaches the service: going, the notifier waits a moment for those on their way.
// Each notification names the application's desktop entry (so that the desktop
// groups it and applies the user's notification settings) and its icon, which
// is installed under the same name.
class DBusUserNotifier : public UserNotifier {
public:
    explicit DBusUserNotifier(const QString& desktopEntry) : desktopEntry_(desktopEntry) {}
    ~DBusUserNotifier() override;
    DBusUserNotifier(const DBusUserNotifier&) = delete;
    DBusUserNotifier& operator=(const DBusUserNotifier&) = delete;

    void deliver(const QString& title, const QString& subtitle) override;

private:
    QString desktopEntry_;
    // Notifications not yet answered by the service.
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};
