#pragma once

#include "platform/LoginItem.h"

#include "preferences/PreferencesPane.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class TaskManager;
class Variables;

// The General pane: notifications, the large font, the tray icon, running from the
// tray only (no taskbar entry), starting at login, keeping the clipboard when the
// program that copied quits, clearing the clipboard when the screen locks, the history's limits (how long copies are
// kept, and at most how many), and the two resets. All but starting at login are settings of the model, loaded at each
// showing and stored as they change and when the pane goes; while the program runs from the tray only, its tray icon
// cannot be turned off. Starting at login is the autostart entry itself.
class PreferencesGeneralViewController : public PreferencesPane {
    Q_OBJECT
public:
    explicit PreferencesGeneralViewController(TaskManager& tm, QWidget* parent = nullptr,
                                              LoginItem loginItem = LoginItem());

    void viewWillAppear();
    void viewWillDisappear();

    void updateNotification();
    void updateFontSize();
    void updateMenulet();
    void updateDockIcon();
    void updateStartAtLogin();
    void updateKeepClipboard();
    void updateClearOnLock();
    // Stores the limits as the controls show them; the expiry follows.
    void updateLimits();
    void resetClipboard();
    void resetDatabase();

    QCheckBox* useNotification;
    QCheckBox* useLargeFont;
    QCheckBox* useMenulet;
    QCheckBox* hideDockIcon;
    QCheckBox* startAtLogin;
    QCheckBox* keepClipboard;
    QCheckBox* clearOnLock;
    QComboBox* keepFor;
    QCheckBox* limitCount;
    QSpinBox* maxCopies;
    QPushButton* resetClipboardButton;
    QPushButton* resetDatabaseButton;

protected:
    void paneShown() override { viewWillAppear(); }
    void paneHidden() override { viewWillDisappear(); }

private:
    void store(const QCheckBox* box, const QString& key);

    TaskManager& tm;
    const Variables& g;
    LoginItem loginItem_;
};
