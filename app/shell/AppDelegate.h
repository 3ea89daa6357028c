#pragma once

#include "base/NotificationCenter.h"
#include "platform/HotKeyCenter.h"
#include "platform/ScreenLock.h"
#include "platform/UserDefaultsController.h"
#include "shell/WindowFactory.h"
#include "store/HistoryExpiry.h"

#include <QAction>
#include <QList>
#include <QObject>
#include <memory>
#include <optional>

class CopyWindowController;
class PasteHistoryWindowController;
class PreferencesWindowController;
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

    // The hot keys follow the shortcuts of `defaults`; without a hot-key center
    // (no X11 display) there are none.
    explicit AppDelegate(TaskManager& tm, HotKeyCenter* hotKeys = HotKeyCenter::sharedCenter(),
                         UserDefaultsController& defaults = UserDefaultsController::shared(),
                         QObject* parent = nullptr);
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
    // The main window's hot key: the main window comes forward and the paste
    // history goes.
    void showSnapsoWindow();
    // The paste history's hot key and the tray's "Show Mini History": brings up
    // the popup over the program in front, unless that program is this one. The
    // program in front stays the active one. Answers why it does not come up.
    std::optional<QString> pasteHistory();
    void hidePasteHistory();
    // The preferences window, made on first use, comes forward. Also Ctrl+, in
    // every window.
    void goPreferences();
    // Ctrl+W: hides the paste history, and the window in front. Windows are
    // hidden, never destroyed.
    void closeWindows();
    // The about window, made on first use; each request fetches the news again.
    void goAbouts();
    // The small about window with the version and links.
    void goAboutVersion();

    CopyWindowController* copyWindow() const { return copies.get(); }
    QWidget* aboutWindow() const { return abouts.get(); }
    PasteHistoryWindowController* historyWindow() const { return history.get(); }
    PreferencesWindowController* preferencesWindow() const { return preferences.get(); }

signals:
    // A shortcut could not be bound: another program, or the other hot key,
    // holds it, no key gives it, it lacks Ctrl, Alt or Super, or its text is no
    // key combination. Also said on the console and to the user.
    void hotKeyUnavailable(const QString& keyPath, const QString& shortcut);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Binds the hot key of a key path to its stored shortcut: the old binding goes
    // first; no shortcut leaves none.
    void observeValueForKeyPath(const QString& keyPath);
    static QString refusalReason(HotKeyCenter::Registration registration);
    // What the hot key of the key path does, as a desktop lists it.
    QString purpose(const QString& keyPath) const;
    // The pause shortcut: pauses capture until resumed, or resumes it.
    void togglePause();
    // The user is told when a pause begins (or gets a new end) and when it ends.
    void tellPauseBegan();
    void tellPauseEnded(bool timeUp);
    void reportUnavailableHotKey(const QString& keyPath, const QString& keys, const QString& reason);
    void terminateWhenIdle();
    // Gives a window the close and quit keys and keeps it out of the taskbar while
    // the program lives in the tray.
    void adoptWindow(QWidget* window);
    void applyActivationPolicy(QWidget* window);
    void setupAboutManager();
    // The window of the identifier, made and adopted on first use; null when none can be made.
    QWidget* window(std::unique_ptr<QWidget>& slot, const QString& identifier);

    TaskManager& tm;
    const Variables& g;
    HistoryExpiry expiry_;
    ScreenLock screenLock_;
    HotKeyCenter* hotKeys_;
    UserDefaultsController& defaultsController;
    WindowFactory factory_;
    std::unique_ptr<CopyWindowController> copies;
    std::unique_ptr<PasteHistoryWindowController> history;
    std::unique_ptr<PreferencesWindowController> preferences;
    QList<NotificationCenter::Token> observers_;
    std::unique_ptr<QWidget> abouts;
    std::unique_ptr<QWidget> aboutVersion;
    QList<QWidget*> windows_; // every window made so far, kept as long as this
    QAction closeAction_;
    QAction quitAction_;
    QAction preferencesAction_;
    bool terminating_ = false;
    bool waitingToTerminate_ = false;
    bool terminated_ = false;
};
