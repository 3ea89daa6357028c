#pragma once

#include <QMainWindow>
#include <QSettings>
#include <QTimer>

class MenuletController;
class CopyPreviewer;
class QAction;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class TaskManager;
class Variables;

// The main window: the list of copies under a top bar that holds the
// reset-clipboard button and, at its right end, a cloud glyph that moves while
// cloud work is queued. It keeps the title in step with searches, previews
// copies (texts in a popover, images and files in a preview window, web
// addresses in the browser) and owns the tray menu. Its Help menu asks for the
// about window and the small one with the version and links; the program fills
// its File menu. It keeps its size and place
// when hidden and from one run to the next, in "windows.ini" of the program's XDG
// config folder. It asks for a cloud download each time it becomes or stops
// being the active window and, while sync is on, every 90 seconds (the model
// spaces them out; with sync off the timer does not wake the program).
class CopyWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit CopyWindowController(TaskManager& tm, QWidget* parent = nullptr);
    ~CopyWindowController() override;

    // Puts the program's own actions, whose keys work in each of its windows, in
    // a File menu before Help, with a switch that pauses capture.
    void addApplicationMenu(QAction* preferences, QAction* closeWindow, QAction* quit);

    // Asks the list, after the current event, to scroll to its first row.
    void scrollCopyTableToTop();

    // One tick of the status timer: steps or hides the cloud glyph and updates
    // the reset button. The timer runs only while the cloud queue holds work.
    void updateWindowCloudStatusIndicator();
    bool isStatusTimerRunning() const { return statusTimer.isActive(); }
    bool isCloudsTimerRunning() const { return cloudsTimer.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QSettings windowSettings();
    void saveWindowGeometry();
    void updateWindowTitle(const QVariant& count);
    void resetWindowTitle();
    void previewCopy(const QVariant& object);
    void closePreview();
    void setupMenulet();
    void removeMenulet();
    void cleanClipboardAction();
    void updateCleanClipboardButton();
    void startStatusTimer();
    void updateCloudsTimer();
    void setStatusLabelAlpha(qreal alpha);

    TaskManager& tm;
    const Variables& g;
    QPushButton* cleanClipboardButton;
    MenuletController* menulet;
    QLabel* statusLabel;
    QGraphicsOpacityEffect* statusLabelOpacity;
    CopyPreviewer* previewer;
    QTimer statusTimer;
    QTimer cloudsTimer;
};
