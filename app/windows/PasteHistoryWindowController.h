#pragma once

#include <QWidget>

class CopyPreviewer;
class PasteHistoryViewController;
class TaskManager;

// The paste history popup: a small list of the copies that a hot key brings up
// over the program the user is working in. It opens at the pointer, inside the
// pointer's screen, and takes the keyboard without activating this program, so
// the program in front stays the active one and receives the paste. It is a
// popup: a click elsewhere closes it too. It is made once and then shown and
// hidden. On Wayland it is a small focused window that the compositor places
// (at the screen's centre); once it is closed the focus goes back to the
// program the user pastes into.
class PasteHistoryWindowController : public QWidget {
    Q_OBJECT
public:
    explicit PasteHistoryWindowController(TaskManager& tm, QWidget* parent = nullptr);

    // Shows the popup at the pointer; on Wayland where the compositor puts it.
    void showWindow();

    TaskManager& tm;
    PasteHistoryViewController* contentViewController;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Takes the keyboard once it is free, trying for a while.
    void holdKeyboard();

    CopyPreviewer* previewer;
    int keyboardTries_ = 0;
};
