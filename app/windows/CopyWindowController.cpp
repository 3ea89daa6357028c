/*
 * Builds the main window around the copy list, a top bar and a Help menu, and keeps it in step
 * with the task manager. Notifications from the task manager's notification centre reach the
 * window on queue q0 and are routed to private slots through two tables of member pointers. Two
 * timers run: one animates the cloud glyph only while cloud queue q3 holds work, the other asks
 * for a cloud download while sync is on. The reset button is enabled only while the clipboard has
 * changed since its last reset. The window's geometry is read from an INI file on an app-driven
 * show and written back on hide and on destruction.
 */
#include "windows/CopyWindowController.h"

#include "base/Logging.h"
#include "controls/ResetQuestions.h"
#include "controls/ScreenFit.h"
#include "platform/Pasteboard.h"
#include "store/TaskManager.h"
#include "windows/ColorEmoji.h"
#include "windows/CopyPreviewer.h"
#include "windows/CopyViewController.h"
#include "windows/MenuletController.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStandardPaths>
#include <QToolBar>

namespace {
const QString geometryKey = QStringLiteral("CopyWindowController/geometry");

// Qt picks fonts without regard to U+FE0F, so "⚠️" would come out in the
// monochrome face of the text font: paint it with the colour emoji font.
QIcon emojiIcon(const QString& emoji)
{
    // The font is sized a little under the 64-pixel square, so the glyph stays inside the icon
    // when drawn centred.
    QFont font;
    font.setFamilies({ColorEmoji::family});
    font.setPixelSize(56);
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, emoji);
    return QIcon(pixmap);
}
} // namespace

CopyWindowController::CopyWindowController(TaskManager& taskManager, QWidget* parent)
    : QMainWindow(parent), tm(taskManager), g(Variables::shared()), cleanClipboardButton(new QPushButton(this)),
      menulet(new MenuletController(taskManager, this)), statusLabel(new QLabel(this)),
      statusLabelOpacity(new QGraphicsOpacityEffect(statusLabel)), previewer(new CopyPreviewer(taskManager, this))
{
    resetWindowTitle();
    setObjectName(g.copies);
    setContextMenuPolicy(Qt::NoContextMenu); // the top bar cannot be hidden
    resize(960, 660);
    setMinimumSize(480, 320);

    cleanClipboardButton->setObjectName("cleanClipboardButton");
    cleanClipboardButton->setIcon(emojiIcon("⚠️"));
    cleanClipboardButton->setText(tr("Reset Clipboard"));
    cleanClipboardButton->setAccessibleName("⚠️ " + tr("Reset Clipboard"));
    cleanClipboardButton->setToolTip(tr("Erase what the system clipboard holds now"));
    connect(cleanClipboardButton, &QPushButton::clicked, this, &CopyWindowController::cleanClipboardAction);

    // Notifications reach the window on the main queue.
    const std::pair<QString, void (CopyWindowController::*)(const QVariant&)> withObject[] = {
        {g.updateCopyWindowTitle, &CopyWindowController::updateWindowTitle},
        {g.previewCopy, &CopyWindowController::previewCopy},
    };
    // Each name is registered with q0 as the delivery queue and the window as owner; the lambda
    // calls the stored member pointer with the notification's object.
    for (const auto& [name, handler] : withObject) {
        tm.n->addObserver(
            name, [this, handler](const Notification& note) { (this->*handler)(note.object); }, &tm.q0, this);
    }
    const std::pair<QString, void (CopyWindowController::*)()> withoutObject[] = {
        {g.resetCopyWindowTitle, &CopyWindowController::resetWindowTitle},
        {g.setupMenulet, &CopyWindowController::setupMenulet},
        {g.removeMenulet, &CopyWindowController::removeMenulet},
        {g.closeTextPreview, &CopyWindowController::closePreview},
    };
    // The same routing for notifications whose object these slots ignore.
    for (const auto& [name, handler] : withoutObject) {
        tm.n->addObserver(
            name, [this, handler](const Notification&) { (this->*handler)(); }, &tm.q0, this);
    }

    // The top bar: the reset button on the left, the cloud glyph at the right end.
    auto* topBar = new QToolBar(tr("Clipboard"), this);
    topBar->setObjectName("topBar");
    topBar->setMovable(false);
    topBar->setFloatable(false);
    topBar->addWidget(cleanClipboardButton);
    // An expanding spacer pushes everything added after it, here the glyph, to the right end of
    // the bar.
    auto* spacer = new QWidget(topBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    topBar->addWidget(spacer);
    statusLabel->setObjectName("statusLabel");
    // A fixed size keeps the bar from reflowing as the glyph text changes on each tick.
    statusLabel->setFixedSize(40, 18);
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusLabel->setContentsMargins(0, 0, 6, 0);
    QFont glyphFont = statusLabel->font();
    glyphFont.setFamilies({ColorEmoji::family});
    glyphFont.setPixelSize(15);
    statusLabel->setFont(glyphFont);
    // The opacity effect, not the text, shows or hides the glyph, so its place in the bar stays
    // reserved.
    statusLabel->setGraphicsEffect(statusLabelOpacity);
    setStatusLabelAlpha(g.cloudStatusLabelAlpha);
    topBar->addWidget(statusLabel);
    addToolBar(Qt::TopToolBarArea, topBar);

    auto* list = new CopyViewController(tm, this);
    setCentralWidget(list);
    menulet->listRowsOf(list->shownRows());

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    connect(help->addAction(tr("About Snapso")), &QAction::triggered, this, [this] { tm.n->post(g.showAbouts); });
    connect(help->addAction(tr("Version and Links")), &QAction::triggered, this,
            [this] { tm.n->post(g.showAboutVersion); });

    // The glyph's timer runs only while the cloud queue holds work: it starts
    // when work comes and stops at the first tick that finds none.
    statusTimer.setInterval(int(g.checkIntervalShort * 1000));
    connect(&statusTimer, &QTimer::timeout, this, &CopyWindowController::updateWindowCloudStatusIndicator);
    // Queued, so the timer is started from the window's own thread and after the emitting code has
    // returned, whichever thread emits.
    connect(&tm, &TaskManager::cloudWorkQueued, this, &CopyWindowController::startStatusTimer, Qt::QueuedConnection);
    // Work queued before this connection existed sent its signal too early to be caught, so the
    // queue is checked once here.
    if (tm.q3.operationCount() > 0) {
        startStatusTimer();
    }
    cloudsTimer.setInterval(int(g.checkIntervalLong * 1000));
    connect(&cloudsTimer, &QTimer::timeout, this, [this] { tm.fetchFromCloud(); });
    connect(&tm, &TaskManager::cloudSyncChanged, this, &CopyWindowController::updateCloudsTimer);
    // cloudSyncChanged reports only later changes, so the current setting is applied once at
    // start.
    updateCloudsTimer();
    connect(&tm.clipboardWatcher(), &ClipboardWatcher::clipboardCountsChanged, this,
            &CopyWindowController::updateCleanClipboardButton);
    // Without a pasteboard only the watcher's count changes update the button.
    if (tm.p) {
        connect(tm.p, &Pasteboard::changed, this, &CopyWindowController::updateCleanClipboardButton,
                Qt::QueuedConnection);
    }
    // Sets the button's first state; no signal has fired yet.
    updateCleanClipboardButton();
}

CopyWindowController::~CopyWindowController()
{
    // A visible window that is destroyed gets no hide event, so its geometry would otherwise not
    // be saved.
    if (isVisible()) {
        saveWindowGeometry();
    }
}

void CopyWindowController::showEvent(QShowEvent* event)
{
    // Before the window is mapped. A window manager places a window that comes
    // back anew unless it is told where it was; the geometry Qt knows is the same
    // as the one restored, so it is changed and set back to reach the manager.
    // The place it was left in may be off this screen, or larger than the
    // screen at the scale the desktop has now.
    if (!event->spontaneous()) {
        // Non-spontaneous shows come from the program's own show() calls, not from the window
        // system. restoreGeometry returns false when nothing was saved yet, such as on the first
        // run, and the window then keeps its default size, only fitted to the screen.
        const bool restored = restoreGeometry(windowSettings().value(geometryKey).toByteArray());
        ScreenFit::fitToScreen(*this);
        if (restored) {
            const QRect place = geometry();
            setGeometry(place.adjusted(0, 0, 1, 0));
            setGeometry(place);
        }
    }
    QMainWindow::showEvent(event);
}

void CopyWindowController::changeEvent(QEvent* event)
{
    // Fires both when the window becomes active and when it stops being active.
    if (event->type() == QEvent::ActivationChange) {
        tm.fetchFromCloud();
    }
    QMainWindow::changeEvent(event);
}

void CopyWindowController::hideEvent(QHideEvent* event)
{
    // The preview is closed first, so it does not stay on screen over a hidden window.
    closePreview();
    saveWindowGeometry();
    QMainWindow::hideEvent(event);
}

QSettings CopyWindowController::windowSettings()
{
    // A new QSettings per call; it writes its changes when destroyed, so the temporary in
    // saveWindowGeometry reaches the file at once.
    return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/"
                         + QGuiApplication::desktopFileName() + "/windows.ini",
                     QSettings::IniFormat);
}

void CopyWindowController::saveWindowGeometry()
{
    windowSettings().setValue(geometryKey, saveGeometry());
}

void CopyWindowController::addApplicationMenu(QAction* preferences, QAction* closeWindow, QAction* quit)
{
    auto* file = new QMenu(tr("&File"), menuBar());
    file->addAction(preferences);
    file->addSeparator();
    // Checked while capture is paused; a pause begun here lasts until resumed.
    QAction* pause = file->addAction(tr("&Pause Capture"));
    pause->setObjectName("pauseCaptureAction");
    pause->setCheckable(true);
    // Starts in the current state, since capture may already be paused when the menu is built.
    pause->setChecked(tm.capturePause.isPaused());
    connect(pause, &QAction::triggered, this, [this](bool checked) {
        if (checked) {
            tm.capturePause.pause();
        } else {
            tm.capturePause.resume();
        }
    });
    // Follows pauses and resumes made elsewhere, such as from the tray; the action is the context
    // object, so the connection ends when the action is deleted.
    connect(&tm.capturePause, &CapturePause::changed, pause,
            [this, pause] { pause->setChecked(tm.capturePause.isPaused()); });
    file->addSeparator();
    file->addAction(closeWindow);
    file->addAction(quit);
    // value(0) is null when the bar has no menus yet, and the File menu is then appended.
    menuBar()->insertMenu(menuBar()->actions().value(0), file);
}

void CopyWindowController::scrollCopyTableToTop()
{
    // Queued, so the list scrolls after the event being handled now, such as a model change, has
    // finished.
    QMetaObject::invokeMethod(
        this, [this] { tm.n->post(g.scrollCopyTableTop); }, Qt::QueuedConnection);
}

void CopyWindowController::resetWindowTitle()
{
    setWindowTitle(tr("Snapso"));
}

void CopyWindowController::updateWindowTitle(const QVariant& object)
{
    // An object that holds no integer leaves the title as it is.
    const std::optional<qint64> count = TaskManager::integerSetting(object);
    if (!count) {
        return;
    }
    // Zero or a negative count gives the plain title; 3 gives the title followed by ": 3".
    if (*count < 1) {
        resetWindowTitle();
    } else {
        setWindowTitle(tr("Snapso") + ": " + QString::number(*count));
    }
}

void CopyWindowController::updateWindowCloudStatusIndicator()
{
    // An empty queue hides the glyph and stops the timer; opacity is changed only when it differs,
    // so idle ticks do nothing.
    if (tm.q3.operationCount() == 0) {
        if (statusLabelOpacity->opacity() > 0) {
            setStatusLabelAlpha(0);
        }
        statusTimer.stop();
    } else {
        const QString current = statusLabel->text();
        // Steps 1 to 5 in turn; any other text, such as the empty text at start or step 5, goes
        // back to step 1.
        QString next = g.cloudStatus1;
        if (current == g.cloudStatus1) {
            next = g.cloudStatus2;
        } else if (current == g.cloudStatus2) {
            next = g.cloudStatus3;
        } else if (current == g.cloudStatus3) {
            next = g.cloudStatus4;
        } else if (current == g.cloudStatus4) {
            next = g.cloudStatus5;
        }
        statusLabel->setText(next);
        // The glyph comes back on the first tick after new work.
        if (statusLabelOpacity->opacity() == 0) {
            setStatusLabelAlpha(g.cloudStatusLabelAlpha);
        }
    }
    // Each tick also refreshes the reset button while cloud work runs.
    updateCleanClipboardButton();
}

void CopyWindowController::startStatusTimer()
{
    // QTimer::start restarts an active timer, so without this check each new piece of queued work
    // would push the next tick back.
    if (!statusTimer.isActive()) {
        statusTimer.start();
    }
}

void CopyWindowController::updateCloudsTimer()
{
    if (!tm.isCloudSyncOn()) {
        cloudsTimer.stop();
    } else if (!cloudsTimer.isActive()) {
        cloudsTimer.start();
    }
}

void CopyWindowController::setStatusLabelAlpha(qreal alpha)
{
    statusLabelOpacity->setOpacity(alpha);
    // The description is cleared while the glyph is hidden, so screen readers do not report
    // syncing that is not shown.
    statusLabel->setAccessibleDescription(alpha > 0 ? tr("Syncing with the cloud") : QString());
}

void CopyWindowController::updateCleanClipboardButton()
{
    // Pending while the clipboard's change count has moved past the count of the last reset.
    const bool pending = tm.clipboardWatcher().lastResetCount() != tm.clipboardWatcher().changeCount();
    if (cleanClipboardButton->isEnabled() != pending) {
        // setEnabled is called only on a real change.
        cleanClipboardButton->setEnabled(pending);
    }
}

void CopyWindowController::cleanClipboardAction()
{
    qCInfo(lcWindows).noquote() << "clean clipboard...";
    // A cancelled question leaves the clipboard as it is.
    if (ResetQuestions::confirmClipboardReset(tm.alerts)) {
        tm.resetClipboard();
    }
    qCInfo(lcWindows).noquote() << "done.";
    // Refreshed whether or not the reset ran, so the button reflects the counts after the
    // question.
    updateCleanClipboardButton();
}

void CopyWindowController::setupMenulet()
{
    menulet->setup();
}

void CopyWindowController::removeMenulet()
{
    menulet->remove();
}

void CopyWindowController::previewCopy(const QVariant& object)
{
    previewer->previewCopy(object, centralWidget());
}

void CopyWindowController::closePreview()
{
    previewer->closePreview();
}
