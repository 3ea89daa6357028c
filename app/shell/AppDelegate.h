#pragma once

#include "shell/Observer.h"

#include <QObject>

class TaskManager;

// Starts the system when the application has launched and shuts it down on every
// way out: quit, SIGTERM, SIGINT, SIGHUP and the end of the desktop session.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(TaskManager& tm, QObject* parent = nullptr);

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

private:
    TaskManager& tm;
    Observer ob;
    bool terminated_ = false;
};
