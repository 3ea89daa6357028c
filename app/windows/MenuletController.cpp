/*
 * Runs the system tray icon and its menu. setup creates both once and remove deletes them; the
 * menu is rebuilt from the rows model each time it is about to show. It lists the first copies
 * with thumbnails and tooltips, then a footer whose entries depend on settings and on whether any
 * window observes the matching notification. Choices post notifications or call the task manager
 * directly; the icon and its tooltip are redrawn whenever capture is paused or resumed.
 */
#include "windows/MenuletController.h"

#include "core/TextBounds.h"
#include "platform/Alerts.h"
#include "store/TaskManager.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <torven/TVNCore.h>

namespace {
// The tray icon: a clipboard with a sheet on it, drawn so that it reads on light
// and dark panels alike; while capture is paused, grey, with a pause sign.
QIcon menuletImage(bool paused)
{
    QIcon icon;
    // Several sizes, so the tray can take the one closest to its panel height.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn on a 32-unit grid and scaled; at 16 pixels every coordinate is halved.
        painter.scale(size / 32.0, size / 32.0);
        QPainterPath board;
        board.addRoundedRect(QRectF(5, 4, 22, 26), 3.5, 3.5);
        painter.fillPath(board, paused ? QColor(0x6b, 0x72, 0x7a) : QColor(0x3d, 0x5a, 0x80));
        painter.fillRect(QRectF(9, 8, 14, 19), QColor(0xf4, 0xf6, 0xf8));
        painter.setPen(QPen(QColor(0x98, 0xa6, 0xb5), 1.6));
        for (const qreal y : {13.0, 17.0, 21.0}) {
            painter.drawLine(QPointF(11.5, y), QPointF(20.5, y));
        }
        QPainterPath clip;
        clip.addRoundedRect(QRectF(11, 1.5, 10, 5), 2, 2);
        painter.fillPath(clip, QColor(0xc9, 0xd1, 0xd9));
        if (paused) {
            painter.setPen(QPen(QColor(0xf4, 0xf6, 0xf8), 2));
            painter.setBrush(QColor(0xd9, 0x48, 0x2b));
            painter.drawEllipse(QPointF(23, 23), 8, 8);
            painter.fillRect(QRectF(19.5, 19, 2.5, 8), QColor(0xf4, 0xf6, 0xf8));
            painter.fillRect(QRectF(24, 19, 2.5, 8), QColor(0xf4, 0xf6, 0xf8));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A menu title shows the text on one line; "&" would mark a mnemonic and a tab
// would start a shortcut text.
QString menuTitle(const QString& text)
{
    QString title = text;
    // "A & B" would otherwise show as "A  B" with B underlined; doubling the sign shows it
    // literally.
    title.replace('&', "&&");
    title.replace('\t', ' ');
    return title;
}
} // namespace

MenuletController::MenuletController(TaskManager& taskManager, QObject* parent)
    : QObject(parent), tm(taskManager), g(Variables::shared()), rows_(&taskManager.history())
{
}

MenuletController::~MenuletController()
{
    remove();
}

void MenuletController::setup()
{
    // A second call keeps the icon and menu already shown.
    if (_statusItem) {
        return;
    }
    _statusItem = new QSystemTrayIcon(this);
    // The menu has no parent; remove deletes it.
    _statusMenu = new QMenu;
    _statusMenu->setToolTipsVisible(true);
    connect(_statusMenu, &QMenu::aboutToShow, this, &MenuletController::menuNeedsUpdate);
    updateStatusIcon();
    // The icon is the context object, so this connection ends when remove deletes it.
    connect(&tm.capturePause, &CapturePause::changed, _statusItem, [this] { updateStatusIcon(); });
    _statusItem->setContextMenu(_statusMenu);
    // The tray is the way back to a hidden main window: a click brings it up.
    // Running from the tray only there is none to bring, and a click opens the menu.
    connect(_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is a plain click; the context menu opens on its own for the other click.
        if (reason != QSystemTrayIcon::Trigger) {
            return;
        }
        if (offersMainWindow()) {
            selectMainWindow();
        } else if (_statusMenu) {
            _statusMenu->popup(QCursor::pos());
        }
    });
    _statusItem->show();
}

void MenuletController::updateStatusIcon()
{
    const bool paused = tm.capturePause.isPaused();
    _statusItem->setIcon(menuletImage(paused));
    _statusItem->setToolTip(
        paused ? tr("%1: capture paused %2").arg(QCoreApplication::applicationName(), tm.capturePause.untilText())
               : QCoreApplication::applicationName());
}

void MenuletController::remove()
{
    if (!_statusItem) {
        return;
    }
    _statusItem->hide();
    // deleteLater rather than delete, so a call made from within the icon's or menu's own signal
    // handling does not free them while that handling is still running.
    _statusItem->deleteLater();
    _statusItem = nullptr;
    _statusMenu->deleteLater();
    _statusMenu = nullptr;
}

void MenuletController::menuNeedsUpdate()
{
    if (!_statusMenu) {
        return;
    }
    // Clearing drops the actions of the last showing before the current rows are listed.
    _statusMenu->clear();
    const int rowCount = rows_->rowCount();
    if (rowCount == 0) {
        // Shown whole: it is no copy's text to shorten.
        _statusMenu->addAction(tr("No copies collected yet..."))->setEnabled(false);
        addFooter();
        return;
    }
    // Indexes 0 to 15: up to sixteen copies.
    for (int index = 0; index < rowCount && index <= g.maxMenuletCount; ++index) {
        const CopyRef copy = rows_->index(index, 0).data(CopyHistory::CopyRole).value<CopyRef>();
        if (!copy) {
            continue;
        }
        QAction* item = copyItem(copy, index);
        if (const std::optional<QImage> thumbnail = tm.menuThumbnail(copy)) {
            QPixmap pixmap = QPixmap::fromImage(*thumbnail);
            // The ratio makes the thumbnail show at the menu item width; a 64-pixel thumbnail for
            // a 32-pixel item gives a ratio of 2.
            pixmap.setDevicePixelRatio(qreal(thumbnail->width()) / g.thumbnailMenuItemWidth);
            item->setIcon(QIcon(pixmap));
        }
    }
    addFooter();
}

QAction* MenuletController::copyItem(const CopyRef& copy, int index)
{
    QString title = TVNCore::trimmedFromString(copy->content);
    if (title.size() > g.maxMenuletItemTitleCount) {
        // Titles longer than the limit are cut to it, with "..." added.
        title = TVNCore::truncatedFromString(title, g.maxMenuletItemTitleCount, "...");
    }
    // The cut keeps whole characters, and one may be thousands of marks.
    title = TextBounds::forLayout(title, title.size());
    QAction* item = _statusMenu->addAction(menuTitle(title));
    // The row index is kept on the action as its data.
    item->setData(index);
    // What goes back on the clipboard: the text, laid out as a popup shows it, or
    // the file.
    if (copy->url.isEmpty() && copy->curl.isEmpty()) {
        item->setToolTip(TextBounds::forLayout(copy->content, TextBounds::kMaxShownCharacters));
    } else {
        item->setToolTip(copy->curl.isEmpty() ? copy->url : copy->curl);
    }
    // The captured reference keeps the chosen copy even if the rows change before the click.
    connect(item, &QAction::triggered, this, [this, copy] { selectCopy(copy); });
    return item;
}

void MenuletController::addFooter()
{
    // The mini history and the preferences are offered once a window answers them.
    if (tm.settingIsOn(g.useHideAppIcon) && tm.n->observerCount(g.showHistory) > 0) {
        _statusMenu->addSeparator();
        connect(_statusMenu->addAction(tr("Show Mini History")), &QAction::triggered, this,
                &MenuletController::selectHistory);
    }
    _statusMenu->addSeparator();
    // Offered only while a window observes showMainWindow.
    if (offersMainWindow()) {
        connect(_statusMenu->addAction(tr("Show Quillo's Window")), &QAction::triggered, this,
                &MenuletController::selectMainWindow);
    }
    if (tm.n->observerCount(g.showPreferences) > 0) {
        connect(_statusMenu->addAction(tr("Preferences")), &QAction::triggered, this,
                &MenuletController::selectPreferences);
    }
    if (tm.n->observerCount(g.showAbouts) > 0) {
        connect(_statusMenu->addAction(tr("About Snapso")), &QAction::triggered, this, &MenuletController::selectAbout);
    }
    addPauseItems();
    connect(_statusMenu->addAction(tr("Clear History…")), &QAction::triggered, this,
            &MenuletController::selectClearHistory);
    connect(_statusMenu->addAction(tr("Quit")), &QAction::triggered, this, &MenuletController::selectQuit);
}

void MenuletController::addPauseItems()
{
    if (tm.capturePause.isPaused()) {
        QAction* resume = _statusMenu->addAction(tr("Resume Capture"));
        resume->setToolTip(tr("Capture is paused %1").arg(tm.capturePause.untilText()));
        connect(resume, &QAction::triggered, this, &MenuletController::selectResume);
        return;
    }
    // A submenu of lengths while capturing; while paused, a single resume item instead.
    QMenu* pause = _statusMenu->addMenu(tr("Pause Capture"));
    // Lengths are in seconds, so one hour is 3600; an empty length pauses until resumed.
    const std::pair<QString, std::optional<qint64>> lengths[] = {{tr("For 15 Minutes"), 15 * 60},
                                                                 {tr("For 1 Hour"), 3600},
                                                                 {tr("For 8 Hours"), 8 * 3600},
                                                                 {tr("Until Resumed"), std::nullopt}};
    for (const auto& [title, seconds] : lengths) {
        connect(pause->addAction(title), &QAction::triggered, this, [this, seconds] { selectPause(seconds); });
    }
}

void MenuletController::selectPause(std::optional<qint64> seconds)
{
    tm.capturePause.pause(seconds);
}

void MenuletController::selectResume()
{
    tm.capturePause.resume();
}

void MenuletController::selectClearHistory()
{
    // Nothing is deleted without the user's answer.
    if (!tm.alerts) {
        return;
    }
    // runModal gives the index of the button pressed: 0 for Cancel, 1 for Clear History.
    const int answer = tm.alerts->runModal(
        tr("Clear the whole history?"),
        tr("Every copy kept on this computer is deleted, with its files. If cloud sync is turned on, the copies "
           "are deleted from the cloud too."),
        {tr("Cancel"), tr("Clear History")});
    // Any answer but 1 deletes nothing.
    if (answer == 1) {
        tm.clearHistory();
    }
}

void MenuletController::selectCopy(const CopyRef& copy)
{
    tm.copyBack(copy);
}

bool MenuletController::offersMainWindow() const
{
    // The main window is offered only while the app icon is shown and some window answers
    // showMainWindow.
    return !tm.settingIsOn(g.useHideAppIcon) && tm.n->observerCount(g.showMainWindow) > 0;
}

void MenuletController::selectMainWindow()
{
    tm.n->post(g.showMainWindow);
}

void MenuletController::selectHistory()
{
    tm.n->post(g.showHistory);
}

void MenuletController::selectPreferences()
{
    tm.n->post(g.showPreferences);
}

void MenuletController::selectAbout()
{
    tm.n->post(g.showAbouts);
}

void MenuletController::selectQuit()
{
    // Quits the event loop, which ends the program.
    QCoreApplication::quit();
}
