#include "preferences/ShortcutRecorder.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {
constexpr Qt::KeyboardModifiers kShortcutModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}
} // namespace

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QKeySequenceEdit(parent), field_(findChild<QLineEdit*>())
{
    setClearButtonEnabled(true);
    // A click lands in the field inside (its clear button is a child of its own).
    if (field_) {
        field_->installEventFilter(this);
    }
}

bool ShortcutRecorder::isUsableGlobalShortcut(QKeyCombination combination)
{
    const int key = combination.key();
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key)) {
        return false;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return true;
    }
    return combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

void ShortcutRecorder::startRecording()
{
    recording_ = true;
    if (field_) {
        field_->setText(tr("Press the keys…"));
    }
}

void ShortcutRecorder::stopRecording()
{
    if (!recording_) {
        return;
    }
    recording_ = false;
    if (field_) {
        field_->setText(keySequence().toString(QKeySequence::NativeText));
    }
}

bool ShortcutRecorder::event(QEvent* event)
{
    // Only a recording takes the window's shortcuts (Ctrl+W, Ctrl+Q) as keys.
    if (event->type() == QEvent::ShortcutOverride && !recording_) {
        return QWidget::event(event);
    }
    return QKeySequenceEdit::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & kShortcutModifiers;
    const int key = event->key();
    // Ctrl+Tab switches the window's tabs, as it does from every other field.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (modifiers & Qt::ControlModifier) && !recording_) {
        event->ignore();
        return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        stopRecording();
        focusNextPrevChild(key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
        return;
    }
    if (!recording_) {
        if (modifiers == Qt::NoModifier
            && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            startRecording();
        } else if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
            clear();
        } else {
            event->ignore(); // the window's: Escape closes it
            return;
        }
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        stopRecording();
    } else if (const QKeyCombination combination(modifiers, Qt::Key(key)); isUsableGlobalShortcut(combination)) {
        stopRecording();
        setKeySequence(QKeySequence(combination));
    }
    event->accept();
}

void ShortcutRecorder::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && event->type() == QEvent::MouseButtonPress) {
        startRecording();
    }
    return QKeySequenceEdit::eventFilter(watched, event);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event)
{
    stopRecording();
    QKeySequenceEdit::focusOutEvent(event);
}
