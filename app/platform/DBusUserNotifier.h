#pragma once

#include "platform/UserNotifier.h"

// Desktop notifications through the freedesktop notification service on the
// session bus. Delivery never waits for the service; without one it is silent.
// The body is sent as text, never as markup.
class DBusUserNotifier : public UserNotifier {
public:
    void deliver(const QString& title, const QString& subtitle) override;
};
