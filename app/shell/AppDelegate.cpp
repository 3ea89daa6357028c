/*
 * Runs the program's top level. It makes the main, paste-history, preferences and about windows on
 * first use through the factory. Each adopted window gets the shared Close, Quit and Preferences
 * actions and a taskbar visibility that follows the activation policy.
 * applicationDidFinishLaunching starts the model and expiry, registers the three global shortcuts
 * from the user defaults (again on each change), and subscribes to the notifications that open or
 * close windows. As an event filter on the application it holds back a quit while the model has
 * pending work and then waits a bounded time. applicationWillTerminate saves the settings and
 * stops cloud sync and the store.
 */
#include "shell/AppDelegate.h"

#include "about/AboutImages.h"
#include "about/QZAboutManager.h"
#include "base/Logging.h"
#include "core/MakerAddresses.h"
#include "platform/ActivationPolicy.h"
#include "platform/TaskbarEntry.h"
#include "platform/UserNotifier.h"
#include "platform/WindowActivation.h"
#include "platform/Workspace.h"
#include "preferences/PreferencesWindowController.h"
#include "store/TaskManager.h"
#include "windows/CopyWindowController.h"
#include "windows/PasteHistoryWindowController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QUrl>

AppDelegate::AppDelegate(TaskManager& taskManager, HotKeyCenter* hotKeys, UserDefaultsController& defaults,
                         QObject* parent)
    : QObject(parent), tm(taskManager), g(Variables::shared()), expiry_(taskManager), hotKeys_(hotKeys),
      defaultsController(defaults), factory_(taskManager), closeAction_(tr("&Close Window")),
      quitAction_(tr("&Quit")), preferencesAction_(tr("&Preferences…"))
{
    closeAction_.setShortcut(QKeySequence::Close);
    connect(&closeAction_, &QAction::triggered, this, &AppDelegate::closeWindows);
    quitAction_.setShortcut(QKeySequence::Quit);
    connect(&quitAction_, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    preferencesAction_.setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Comma));
    connect(&preferencesAction_, &QAction::triggered, this, &AppDelegate::goPreferences);
    // On the application object, so eventFilter sees its Quit event; windows add themselves in
    // adoptWindow for their Show events.
    QCoreApplication::instance()->installEventFilter(this);
    if (hotKeys_) {
        // When the desktop refuses the shortcuts, the user is told by a notification if a notifier
        // exists; otherwise nothing is shown.
        connect(hotKeys_, &HotKeyCenter::desktopRefused, this, [this](const QString& reason) {
            if (tm.notifier) {
                tm.notifier->deliver(tr("Shortcuts do not work"), tr("The desktop refused them: %1.").arg(reason));
            }
        });
    }
    // A policy change is applied at once to every adopted window; windows shown later get it again
    // in eventFilter.
    connect(&ActivationPolicy::shared(), &ActivationPolicy::policyChanged, this, [this] {
        for (QWidget* window : std::as_const(windows_)) {
            applyActivationPolicy(window);
        }
    });
}

AppDelegate::~AppDelegate()
{
    for (NotificationCenter::Token token : std::as_const(observers_)) {
        tm.n->removeObserver(token);
    }
    if (hotKeys_) {
        // The same three identifiers that observeValueForKeyPath registers.
        for (const QString& keyPath : {g.globalKeyShowWindow, g.globalKeyPasteHistory, g.globalKeyPauseCapture}) {
            hotKeys_->unregisterHotKey(hotKeys_->hotKeyWithIdentifier(keyPath));
        }
    }
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The model is launched before expiry starts and before any window is made.
    tm.launch();
    expiry_.start();
    connect(&screenLock_, &ScreenLock::locked, this, [this] {
        // The setting is read at each lock, so turning it on or off needs no new connection.
        if (tm.settingIsOn(g.clearOnLock)) {
            tm.resetClipboard();
        }
    });
    showMainWindow();
    connect(&defaultsController, &UserDefaultsController::valueChanged, this, &AppDelegate::observeValueForKeyPath);
    // These calls register the shortcuts stored now; later edits arrive through valueChanged,
    // which is connected just before them.
    observeValueForKeyPath(g.globalKeyShowWindow);
    observeValueForKeyPath(g.globalKeyPasteHistory);
    observeValueForKeyPath(g.globalKeyPauseCapture);
    connect(&tm.capturePause, &CapturePause::changed, this, &AppDelegate::tellPauseBegan);
    connect(&tm.capturePause, &CapturePause::ended, this, &AppDelegate::tellPauseEnded);
    // After the current event: a tray menu has closed by then.
    observers_.append(tm.n->addObserver(
        g.showHistory, [this](const Notification&) { pasteHistory(); }, &tm.q0, this));
    observers_.append(tm.n->addObserver(
        g.closeHistory, [this](const Notification&) { hidePasteHistory(); }, &tm.q0, this));
    observers_.append(tm.n->addObserver(
        g.showMainWindow, [this](const Notification&) { applicationShouldHandleReopen(); }, &tm.q0, this));
    observers_.append(tm.n->addObserver(
        g.showPreferences, [this](const Notification&) { goPreferences(); }, &tm.q0, this));
    observers_.append(tm.n->addObserver(
        g.showAbouts, [this](const Notification&) { goAbouts(); }, &tm.q0, this));
    observers_.append(tm.n->addObserver(
        g.showAboutVersion, [this](const Notification&) { goAboutVersion(); }, &tm.q0, this));
    // Set up before the first feed fetch.
    setupAboutManager();
    QZAboutManager::shared().fetchFeed();
}

// Maps a defaults key to what its hot key does. Any key other than the three shortcut keys returns
// here, so every valueChanged may be routed to this method.
void AppDelegate::observeValueForKeyPath(const QString& keyPath)
{
    std::function<void()> action;
    if (keyPath == g.globalKeyShowWindow) {
        action = [this] { showSnapsoWindow(); };
    } else if (keyPath == g.globalKeyPasteHistory) {
        action = [this] { pasteHistory(); };
    } else if (keyPath == g.globalKeyPauseCapture) {
        action = [this] { togglePause(); };
    } else {
        return;
    }
    if (!hotKeys_) {
        return;
    }
    // The old registration goes first, so a changed or cleared shortcut no longer holds its
    // previous key.
    hotKeys_->unregisterHotKey(hotKeys_->hotKeyWithIdentifier(keyPath));
    const QKeySequence shortcut = defaultsController.shortcut(keyPath);
    // An empty shortcut leaves the action without a hot key. It is reported only when the stored
    // text could not be read as keys.
    if (shortcut.isEmpty()) {
        if (const QString text = defaultsController.unreadableText(keyPath); !text.isEmpty()) {
            reportUnavailableHotKey(keyPath, text, tr("it is not a key combination"));
        }
        return;
    }
    const HotKeyCenter::Registration registration =
        hotKeys_->registerHotKey(HotKey::hotKeyWithIdentifier(keyPath, shortcut, action, purpose(keyPath)));
    // Any result other than Registered is reported with its reason, shown as the portable key
    // text, for example "Ctrl+Shift+V".
    if (registration != HotKeyCenter::Registration::Registered) {
        reportUnavailableHotKey(keyPath, shortcut.toString(QKeySequence::PortableText), refusalReason(registration));
    }
}

QString AppDelegate::refusalReason(HotKeyCenter::Registration registration)
{
    switch (registration) {
    case HotKeyCenter::Registration::HeldByAnotherProgram:
        return tr("another program holds it");
    case HotKeyCenter::Registration::HeldByAnotherHotKey:
        return tr("Quillo's other shortcut is the same");
    case HotKeyCenter::Registration::NotUsable:
        return tr("without Ctrl, Alt or Super it would take the key from every program");
    case HotKeyCenter::Registration::NoKey:
    case HotKeyCenter::Registration::Registered:
        break;
    }
    // NoKey and Registered both end here; only failures are passed in from observeValueForKeyPath.
    return tr("no key of the keyboard gives it");
}

QString AppDelegate::purpose(const QString& keyPath) const
{
    if (keyPath == g.globalKeyPauseCapture) {
        return tr("Pause or resume capture");
    }
    // Any key other than the two named ones gets the paste-history purpose.
    return keyPath == g.globalKeyShowWindow ? tr("Show Quillo's window") : tr("Show the paste history");
}

void AppDelegate::togglePause()
{
    // Only switches the pause; the user is told through the changed and ended signals connected at
    // launch.
    if (tm.capturePause.isPaused()) {
        tm.capturePause.resume();
    } else {
        tm.capturePause.pause();
    }
}

void AppDelegate::tellPauseBegan()
{
    // Told only while paused, so a changed signal that leaves capture running says nothing; the
    // resume is told by tellPauseEnded.
    if (tm.notifier && tm.capturePause.isPaused()) {
        tm.notifier->deliver(tr("Capture paused"),
                             tr("Quillo keeps nothing you copy %1.").arg(tm.capturePause.untilText()));
    }
}

void AppDelegate::tellPauseEnded(bool timeUp)
{
    if (tm.notifier) {
        // timeUp chooses the message for a pause that ran out on its own.
        tm.notifier->deliver(tr("Capture resumed"), timeUp ? tr("The pause is over: Quillo keeps what you copy again.")
                                                           : tr("Quillo keeps what you copy again."));
    }
}

void AppDelegate::reportUnavailableHotKey(const QString& keyPath, const QString& keys, const QString& reason)
{
    qCWarning(lcShell).noquote() << "failed to register the shortcut " + keys + " for " + keyPath + ": " + reason;
    if (tm.notifier) {
        QString what = purpose(keyPath);
        // purpose is never empty. Its first letter is lowered so it reads mid-sentence: "Pause or
        // resume capture" becomes "It cannot pause or resume capture: …".
        what[0] = what[0].toLower();
        tm.notifier->deliver(tr("Shortcut %1 does not work").arg(keys), tr("It cannot %1: %2.").arg(what, reason));
    }
    // Emitted whether or not a notifier exists.
    emit hotKeyUnavailable(keyPath, keys);
}

void AppDelegate::setupAboutManager()
{
    auto bundleInfo = [](const char* key, const QString& fallBack) {
        const QVariant value = QCoreApplication::instance()->property(key);
        // A missing or non-string application property gives the fallback; with no version
        // property, for example, the version is "2.0".
        return value.typeId() == QMetaType::QString ? value.toString() : fallBack;
    };
    const QString version = bundleInfo("CFBundleShortVersionString", "2.0");
    const QString build = bundleInfo("CFBundleVersion", "100");
    const QString subject = tr("Quillo Feedback") + " (" + version + ")";
    const QString support = "mailto:" + MakerAddresses::supportMailbox()
                            + "?subject=" + QString::fromLatin1(QUrl::toPercentEncoding(subject, "!$&'()*+,/:;=?@"));
    QZAboutManager& manager = QZAboutManager::shared();
    manager.setWorkspace(tm.workspace);
    manager.setup(tr("Snapso"), AboutImages::appLogo(), tr("Clipboard in the Cloud"), version, build,
                  tr("Copyright © 2026 Quillo developers. All rights reserved."), MakerAddresses::releaseNotesURL(),
                  support, MakerAddresses::site());
}

bool AppDelegate::applicationShouldHandleReopen()
{
    return showMainWindow();
}

bool AppDelegate::showMainWindow()
{
    // Made once. It stays in the unique_ptr until the cast succeeds, so a factory result of
    // another type is deleted, false is returned, and the next call tries again.
    if (!copies) {
        std::unique_ptr<QWidget> made(factory_.instantiateController(g.copies));
        auto* window = qobject_cast<CopyWindowController*>(made.get());
        if (!window) {
            return false;
        }
        made.release();
        copies.reset(window);
        adoptWindow(window);
        window->addApplicationMenu(&preferencesAction_, &closeAction_, &quitAction_);
    }
    // With this setting on, the window exists and has its menu but is not shown, and the call
    // returns false.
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
            // The paste history popup goes away whenever the main window comes forward.
            hidePasteHistory();
        },
        Qt::QueuedConnection);
    return true;
}

void AppDelegate::showSnapsoWindow()
{
    showMainWindow();
}

std::optional<QString> AppDelegate::pasteHistory()
{
    // The popup is for pasting into other programs. This program's windows name
    // it by its desktop-file id, or by the class Qt gives them (its name).
    if (const auto front = tm.workspace ? tm.workspace->frontmostApplication() : std::nullopt;
        front && !front->bundleIdentifier.isEmpty()
        && (front->bundleIdentifier == QGuiApplication::desktopFileName()
            || front->bundleIdentifier == QCoreApplication::applicationName())) {
        return tr("a Quillo window is in front: the paste history is for pasting into other programs");
    }
    // Made once, like the main window. The popup is not adopted, so it gets neither the shared
    // actions nor the taskbar policy.
    if (!history) {
        std::unique_ptr<QWidget> made(factory_.instantiateController(g.history));
        auto* window = qobject_cast<PasteHistoryWindowController*>(made.get());
        if (!window) {
            return tr("the paste history could not be made");
        }
        made.release();
        history.reset(window);
    }
    // A visible popup is only raised; showWindow runs only for a hidden one.
    if (history->isVisible()) {
        history->raise();
    } else {
        history->showWindow();
    }
    return std::nullopt;
}

void AppDelegate::hidePasteHistory()
{
    if (history && history->isVisible()) {
        history->hide();
    }
}

void AppDelegate::goPreferences()
{
    if (!preferences) {
        std::unique_ptr<QWidget> made(factory_.instantiateController(g.preferences));
        auto* window = qobject_cast<PreferencesWindowController*>(made.get());
        // A result that is not a preferences window is deleted and nothing opens; the next request
        // tries again.
        if (!window) {
            return;
        }
        made.release();
        preferences.reset(window);
        adoptWindow(window);
    }
    // Also while the program has a taskbar entry: a window opened from the tray
    // would otherwise appear behind the one the user works in.
    preferences->showWindow();
}

QWidget* AppDelegate::window(std::unique_ptr<QWidget>& slot, const QString& identifier)
{
    // Any widget type is accepted here. A null result leaves the slot empty, so the next call
    // tries again.
    if (!slot) {
        slot.reset(factory_.instantiateController(identifier));
        if (slot) {
            adoptWindow(slot.get());
        }
    }
    return slot.get();
}

void AppDelegate::goAbouts()
{
    if (QWidget* about = window(abouts, g.qzAbouts)) {
        bringToFront(about);
    }
    // The feed is fetched on every request, even when the window could not be made.
    QZAboutManager::shared().fetchFeed();
}

void AppDelegate::goAboutVersion()
{
    if (QWidget* about = window(aboutVersion, g.abouts)) {
        bringToFront(about);
    }
}

void AppDelegate::adoptWindow(QWidget* window)
{
    // windows_ is the list that policy changes walk; the filter lets eventFilter see each window's
    // Show events.
    windows_.append(window);
    window->addAction(&closeAction_);
    window->addAction(&quitAction_);
    window->addAction(&preferencesAction_);
    window->installEventFilter(this);
}

void AppDelegate::applyActivationPolicy(QWidget* window)
{
    // The Accessory policy keeps the window off the taskbar.
    setSkipsTaskbar(window, ActivationPolicy::shared().policy() == ActivationPolicy::Policy::Accessory);
}

void AppDelegate::closeWindows()
{
    // The popup is hidden first in every case. After it, only the first key window among
    // preferences, main, abouts and version is hidden; when none is key, only the popup goes.
    hidePasteHistory();
    for (QWidget* window : {static_cast<QWidget*>(preferences.get()), static_cast<QWidget*>(copies.get()), abouts.get(),
                            aboutVersion.get()}) {
        if (window && isKeyWindow(window)) {
            window->hide();
            return;
        }
    }
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() const
{
    // A copy still on its way into the store is finished first.
    return tm.hasPendingWork() ? TerminateReply::Later : TerminateReply::Now;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Every way of quitting ends in the application's quit event.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !terminating_) {
        if (applicationShouldTerminate() == TerminateReply::Now) {
            terminating_ = true;
            return false;
        }
        // Repeated quit requests while waiting queue no second wait.
        if (!waitingToTerminate_) {
            waitingToTerminate_ = true;
            QMetaObject::invokeMethod(this, &AppDelegate::terminateWhenIdle, Qt::QueuedConnection);
        }
        return true;
    }
    // Just before a window is mapped: the window manager forgot its states when it
    // was hidden.
    if (event->type() == QEvent::Show && watched->isWidgetType() && windows_.contains(static_cast<QWidget*>(watched))) {
        applyActivationPolicy(static_cast<QWidget*>(watched));
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::terminateWhenIdle()
{
    qCInfo(lcShell).noquote() << "quitting once the queued work is done...";
    tm.checkBoards(); // a change the watcher has not taken yet
    // Waits at most terminateWaitMsecs and quits even when work is left.
    if (!tm.waitUntilIdle(terminateWaitMsecs)) {
        qCInfo(lcShell).noquote() << "quitting with work still queued";
    }
    terminating_ = true;
    QCoreApplication::quit();
}

void AppDelegate::applicationWillTerminate()
{
    // A second call does nothing.
    if (terminated_) {
        return;
    }
    terminated_ = true;
    expiry_.stop();
    // Open panes hand their values to the model when they go.
    if (preferences) {
        // A hide from code is not spontaneous, so the window's hideEvent takes the filters pane's
        // values before the save below.
        preferences->hide();
    }
    tm.saveSettings();
    // The model lives on through the program's end: its cloud work must not,
    // or it runs into what the end has freed. A window that loses the focus as
    // it goes would otherwise start a download.
    tm.stopCloudSync(terminateWaitMsecs);
    // Closed after cloud sync has stopped; each step waits at most terminateWaitMsecs.
    tm.closeStore(terminateWaitMsecs);
}
