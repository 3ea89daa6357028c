#include "shell/AppDelegate.h"

#include "store/TaskManager.h"

AppDelegate::AppDelegate(TaskManager& taskManager, QObject* parent)
    : QObject(parent), tm(taskManager), ob(taskManager)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    ob.observe();
    tm.launch();
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_) {
        return;
    }
    terminated_ = true;
    ob.stopObserving();
    tm.saveSettings();
}
