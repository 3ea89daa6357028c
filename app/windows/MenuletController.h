#pragma once

#include "core/Copy.h"

#include <QObject>

#include <optional>

class QAbstractItemModel;
class QAction;
class QMenu;
class QSystemTrayIcon;
class TaskManager;
class Variables;

// The program's icon in the system tray and its menu: the copies the main list
// shows (up to 16, newest first), each put back on the clipboard when chosen,
// then the commands for the mini history (running from the tray only) or the
// main window (otherwise), the preferences and the about window (while a window
// answers them) and for quitting. A click on the icon brings up the main window
// where the menu offers it, else the menu. The menu is built anew each time it opens.
class MenuletController : public QObject {
    Q_OBJECT
public:
    explicit MenuletController(TaskManager& tm, QObject* parent = nullptr);
    ~MenuletController() override;

    // Installs the tray icon unless it is installed. The icon appears as soon as a
    // tray is available, also when one starts later.
    void setup();
    void remove();

    // The rows the menu lists, those of the main list (the history at first);
    // their copies answer CopyHistory::CopyRole.
    void listRowsOf(const QAbstractItemModel& rows) { rows_ = &rows; }

    // Rebuilds the menu; runs before each opening.
    void menuNeedsUpdate();

    QSystemTrayIcon* statusItem() const { return _statusItem; }
    QMenu* statusMenu() const { return _statusMenu; }

    // A copy item's action: puts its copy back on the clipboard.
    void selectCopy(const CopyRef& copy);
    void selectMainWindow();
    void selectHistory();
    void selectPreferences();
    void selectAbout();
    void selectClearHistory();
    // Pauses capture for `seconds`, or until resumed without them.
    void selectPause(std::optional<qint64> seconds);
    void selectResume();
    void selectQuit();

private:
    bool offersMainWindow() const;
    QAction* copyItem(const CopyRef& copy, int index);
    void addFooter();
    void addPauseItems();
    // The icon and tool tip say whether capture is paused.
    void updateStatusIcon();

    TaskManager& tm;
    const Variables& g;
    const QAbstractItemModel* rows_;
    QSystemTrayIcon* _statusItem = nullptr;
    QMenu* _statusMenu = nullptr;
};
