#pragma once

#include "shell/Observer.h"
#include "windows/WindowFactory.h"

#include <QAction>
#include <QList>
#include <QObject>
#include <memory>

class CopyWindowController;
class TaskManager;
class Variables;

// Starts the system when the application has launched, opens and closes its
// windows, and shuts it down on every way out: quit, SIGTERM, SIGINT, SIGHUP and
// the end of the desktop session. Every request to quit passes its terminate
// rule: a quit that finds work queued waits for it (a bounded time) first.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { Now, Later };

    // How long a deferred quit waits for queued work at most.
    static constexpr int terminateWaitMsecs = 10000;

    explicit AppDelegate(TaskManager& tm, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // A second start of the program: the main-window rule. Answers whether a
    // window comes forward.
    bool applicationShouldHandleReopen();
    TerminateReply applicationShouldTerminate() const;
    void applicationWillTerminate();

    // Brings up the main window, made on first use, unless the program runs from
    // the tray only; answers whether it does.
    bool showMainWindow();
    // Ctrl+W: hides the window in front. Windows are hidden, never destroyed.
    void closeWindows();

    CopyWindowController* copyWindow() const { return copies.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void terminateWhenIdle();
    // Gives a window the close and quit keys and keeps it out of the taskbar while
    // the program lives in the tray.
    void adoptWindow(QWidget* window);
    void applyActivationPolicy(QWidget* window);

    TaskManager& tm;
    const Variables& g;
    Observer ob;
    WindowFactory factory_;
    std::unique_ptr<CopyWindowController> copies;
    QList<QWidget*> windows_; // every window made so far, kept as long as this
    QAction closeAction_;
    QAction quitAction_;
    bool terminating_ = false;
    bool waitingToTerminate_ = false;
    bool terminated_ = false;
};
