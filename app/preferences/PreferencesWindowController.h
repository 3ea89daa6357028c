#pragma once

#include <QVariant>
#include <QWidget>

class PreferencesViewController;
class TaskManager;

// The preferences window: its tabs are the panes. The title follows the selected
// tab. Escape, Ctrl+W and the window's close button hide it (it is kept for the
// whole run), and each closing writes the settings file.
class PreferencesWindowController : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindowController(TaskManager& tm, QWidget* parent = nullptr);

    // Shows the window in front with the pane it had.
    void showWindow();
    // A string becomes the window title; any other object leaves it.
    void updateTitle(const QVariant& object);

    PreferencesViewController* viewController() const { return tabs; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void windowDidLoad();

    TaskManager& tm;
    PreferencesViewController* tabs;
};
