#pragma once

#include <QObject>
#include <QTimer>

// The text cursor blinks while the user works and holds still once they have
// stopped for a while (10 s after the last key or click), as GTK's does: a window
// left open with the cursor in its search field then wakes for nothing.
class CursorBlink : public QObject {
    Q_OBJECT
public:
    // Watches the application's input events; make it after the application.
    // The cursor holds still `restMsecs` after the last key or click.
    explicit CursorBlink(int restMsecs = 10000, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int flashTime_; // the desktop's blink period, restored when the user comes back
    QTimer rest_;
};
