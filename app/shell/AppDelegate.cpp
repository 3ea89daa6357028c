#include "shell/AppDelegate.h"

#include "platform/ActivationPolicy.h"
#include "platform/Console.h"
#include "platform/TaskbarEntry.h"
#include "platform/WindowActivation.h"
#include "store/TaskManager.h"
#include "windows/CopyWindowController.h"

#include <QCoreApplication>
#include <QEvent>

AppDelegate::AppDelegate(TaskManager& taskManager, QObject* parent)
    : QObject(parent), tm(taskManager), g(Variables::shared()), ob(taskManager), factory_(taskManager),
      closeAction_(tr("Close Window")), quitAction_(tr("Quit"))
{
    closeAction_.setShortcut(QKeySequence::Close);
    connect(&closeAction_, &QAction::triggered, this, &AppDelegate::closeWindows);
    quitAction_.setShortcut(QKeySequence::Quit);
    connect(&quitAction_, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    QCoreApplication::instance()->installEventFilter(this);
    connect(&ActivationPolicy::shared(), &ActivationPolicy::policyChanged, this, [this] {
        for (QWidget* window : std::as_const(windows_)) {
            applyActivationPolicy(window);
        }
    });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    ob.observe();
    tm.launch();
    showMainWindow();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    return showMainWindow();
}

bool AppDelegate::showMainWindow()
{
    if (!copies) {
        std::unique_ptr<QWidget> made(factory_.instantiateController(g.copies));
        auto* window = qobject_cast<CopyWindowController*>(made.get());
        if (!window) {
            return false;
        }
        made.release();
        copies.reset(window);
        adoptWindow(window);
    }
    if (tm.settingIsOn(g.useHideAppIcon)) {
        return false;
    }
    // After the current event (a reopen request, a key press) is handled. A
    // window that is minimised or on another desktop comes to this one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            bringToFront(copies.get());
            copies->scrollCopyTableToTop();
        },
        Qt::QueuedConnection);
    return true;
}

void AppDelegate::adoptWindow(QWidget* window)
{
    windows_.append(window);
    window->addAction(&closeAction_);
    window->addAction(&quitAction_);
    window->installEventFilter(this);
}

void AppDelegate::applyActivationPolicy(QWidget* window)
{
    setSkipsTaskbar(window, ActivationPolicy::shared().policy() == ActivationPolicy::Policy::Accessory);
}

void AppDelegate::closeWindows()
{
    if (copies && copies->isActiveWindow()) {
        copies->hide();
    }
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() const
{
    for (const OperationQueue* queue : {&tm.q0, &tm.q1, &tm.q2, &tm.q3}) {
        if (queue->operationCount() > 0) {
            return TerminateReply::Later;
        }
    }
    return TerminateReply::Now;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Every way of quitting ends in the application's quit event.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !terminating_) {
        if (applicationShouldTerminate() == TerminateReply::Now) {
            terminating_ = true;
            return false;
        }
        if (!waitingToTerminate_) {
            waitingToTerminate_ = true;
            QMetaObject::invokeMethod(this, &AppDelegate::terminateWhenIdle, Qt::QueuedConnection);
        }
        return true;
    }
    // Just before a window is mapped: the window manager forgot its states when it
    // was hidden.
    if (event->type() == QEvent::Show && watched->isWidgetType()
        && windows_.contains(static_cast<QWidget*>(watched))) {
        applyActivationPolicy(static_cast<QWidget*>(watched));
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::terminateWhenIdle()
{
    say("quitting once the queued work is done...");
    if (!tm.waitUntilIdle(terminateWaitMsecs)) {
        say("quitting with work still queued");
    }
    terminating_ = true;
    QCoreApplication::quit();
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
