#pragma once

#include <QString>

// Desktop notifications shown to the user (title and subtitle).
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void deliver(const QString& title, const QString& subtitle) = 0;
};
