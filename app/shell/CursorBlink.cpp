/*
 * A single-shot timer stops the blinking by setting the application's flash time to 0 after a
 * quiet spell. An application-wide event filter restores the saved period and restarts the timer
 * on each key, click or focus.
 */
#include "shell/CursorBlink.h"

#include <QApplication>
#include <QEvent>

CursorBlink::CursorBlink(int restMsecs, QObject* parent) : QObject(parent), flashTime_(QApplication::cursorFlashTime())
{
    rest_.setSingleShot(true);
    rest_.setInterval(restMsecs);
    connect(&rest_, &QTimer::timeout, this, [] { QApplication::setCursorFlashTime(0); });
    rest_.start();
    qApp->installEventFilter(this);
}

bool CursorBlink::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
        if (QApplication::cursorFlashTime() != flashTime_) {
            QApplication::setCursorFlashTime(flashTime_);
        }
        rest_.start();
        break;
    default:
        break;
    }
    // False, so every event still reaches its receiver.
    return false;
}
