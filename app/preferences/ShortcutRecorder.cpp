#include "preferences/ShortcutRecorder.h"

#include "controls/PressableAccessibility.h"
#include "platform/HotKeyCenter.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>

namespace {
constexpr Qt::KeyboardModifiers kShortcutModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;

// One text field to screen readers, named as the recorder is, whose value is
// the shortcut (or the prompt while recording) and whose press action starts
// a recording as Space does. The field inside, which shows the text and takes
// the focus for the recorder, is left out: it would be a second, unnamed one.
class ShortcutRecorderAccessibility : public PressableAccessibility {
public:
    explicit ShortcutRecorderAccessibility(ShortcutRecorder* recorder)
        : PressableAccessibility(recorder, QAccessible::EditableText, [recorder] {
              recorder->setFocus(Qt::OtherFocusReason);
              recorder->startRecording();
          })
    {
    }

    ShortcutRecorder* recorder() const { return static_cast<ShortcutRecorder*>(widget()); }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            const auto* field = recorder()->findChild<QLineEdit*>();
            return field ? field->text() : QString();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* recorderAccessibility(const QString& className, QObject* object)
{
    if (className == QLatin1String("ShortcutRecorder") && object && object->isWidgetType()) {
        return new ShortcutRecorderAccessibility(static_cast<ShortcutRecorder*>(object));
    }
    return nullptr;
}
} // namespace

ShortcutRecorder::ShortcutRecorder(HotKeyCenter* hotKeys, QWidget* parent)
    : QKeySequenceEdit(parent), field_(findChild<QLineEdit*>()), hotKeys_(hotKeys)
{
    static const bool accessible = (QAccessible::installFactory(recorderAccessibility), true);
    Q_UNUSED(accessible);
    setClearButtonEnabled(true);
    // A click lands in the field inside (its clear button is a child of its own).
    if (field_) {
        field_->installEventFilter(this);
    }
}

ShortcutRecorder::~ShortcutRecorder()
{
    stopRecording();
}

void ShortcutRecorder::startRecording()
{
    if (recording_) {
        return;
    }
    recording_ = true;
    // The keyboard comes here whatever holds its keys: another program's global
    // keys, the window manager's, and this program's own hot keys.
    grabKeyboard();
    if (hotKeys_) {
        hotKeys_->pause();
    }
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
    releaseKeyboard();
    if (hotKeys_) {
        hotKeys_->resume();
    }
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
        if (modifiers == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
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
    } else if (const QKeyCombination combination(modifiers, Qt::Key(key));
               HotKey::isUsableGlobalShortcut(combination)) {
        stopRecording();
        setKeySequence(QKeySequence(combination));
    } else if (HotKey::isUsableGlobalShortcut(QKeyCombination(Qt::ControlModifier, combination.key()))) {
        // A key that would do with Ctrl, not a modifier pressed on the way.
        emit unusableCombinationPressed(combination);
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
