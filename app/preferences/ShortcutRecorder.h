#pragma once

#include <QKeySequenceEdit>

class QLineEdit;

// Records one global shortcut. It records only once started (a click, or Space
// or Return while it has the focus), so that Tab, Escape, Ctrl+W and the other
// keys of the window keep working around it. While recording, the first
// combination that a global key may use (with Ctrl, Alt or Super, or a function
// key) becomes the shortcut at once; Escape gives up. Backspace or Delete
// clears the shortcut.
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);

    // A plain key or Shift+key would be taken from every program: typing it
    // anywhere would no longer work.
    static bool isUsableGlobalShortcut(QKeyCombination combination);

    bool isRecording() const { return recording_; }
    void startRecording();
    void stopRecording();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QLineEdit* field_;
    bool recording_ = false;
};
