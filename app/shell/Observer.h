#pragma once

#include <QMetaObject>

class TaskManager;

// Watches the store writer: each finished save starts the batch refresh that
// brings the new copies into the lists.
class Observer {
public:
    explicit Observer(TaskManager& tm) : tm(tm) {}
    ~Observer() { stopObserving(); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    void observe();
    void stopObserving();

private:
    TaskManager& tm;
    QMetaObject::Connection connection_;
};
