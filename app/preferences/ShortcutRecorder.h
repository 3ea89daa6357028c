#pragma once

#include <QKeySequenceEdit>

class HotKeyCenter;
class QLineEdit;

// Records one global shortcut. It records only once started (a click, or Space
// or Return while it has the focus), so that Tab, Escape, Ctrl+W and the other
// keys of the window keep working around it. While recording, the first
// combination that a global key may use (with Ctrl, Alt or Super, or a function
// key) becomes the shortcut at once; another key (a plain one, Shift+key) is
// reported as unusable and the recording goes on; Escape gives up. Backspace or Delete
// clears the shortcut. A recording holds the whole keyboard and pauses the hot
// keys, so that keys that another program or Quillo itself holds are recorded
// too (and then said to be taken).
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    // The hot keys of `hotKeys` (when given) are paused while recording.
    explicit ShortcutRecorder(HotKeyCenter* hotKeys = nullptr, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return recording_; }
    void startRecording();
    void stopRecording();

signals:
    // A key pressed while recording that a global shortcut cannot take as it is.
    void unusableCombinationPressed(QKeyCombination combination);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QLineEdit* field_;
    HotKeyCenter* hotKeys_;
    bool recording_ = false;
};
