#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QWidget>

#include "platform/HotKeyCenter.h"

class QLabel;
class ShortcutRecorder;
class TaskManager;
class UserDefaultsController;

// The Shortcuts pane: the global shortcuts of the main window, of the paste
// history and of pausing capture, each recorded into the shortcuts file at once (the application binds
// the hot key on that change). A shortcut that cannot be bound (another program
// holds it, Quillo's other shortcut is the same, it lacks Ctrl, Alt or Super, the
// file holds no key combination, or the file cannot be written) is said under
// its recorder. A recorded shortcut that would be refused is neither stored nor
// bound: the one before stays, and the pane says why.
class PreferencesShortcutViewController : public QWidget {
    Q_OBJECT
public:
    // Without a hot-key center (no X11 session) the shortcuts are kept but bind
    // nothing, and the pane says so.
    explicit PreferencesShortcutViewController(TaskManager& tm, QWidget* parent = nullptr,
                                               HotKeyCenter* hotKeys = nullptr,
                                               UserDefaultsController* defaults = nullptr);
    ~PreferencesShortcutViewController() override;

    ShortcutRecorder* showWindowRecorderControl = nullptr;
    ShortcutRecorder* pasteHistoryRecorderControl = nullptr;
    ShortcutRecorder* pauseCaptureRecorderControl = nullptr;

    // What is said under the recorder of a key path: empty while it works.
    QString problem(const QString& keyPath) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void awakeFromNib();
    // Each recorder with its key path and the label under it.
    struct Field {
        ShortcutRecorder* recorder;
        QString keyPath;
        QLabel* status;
    };
    QList<Field> fields() const;
    void bind(ShortcutRecorder* recorder, const QString& keyPath);
    void updateStatus(const QString& keyPath);
    // The shortcut of the key path: the file's, or the one bound when the file
    // cannot be read.
    QKeySequence shownShortcut(const QString& keyPath) const;
    // Why the recorded shortcut cannot replace the one of the key path, if it cannot.
    std::optional<HotKeyCenter::Registration> refusalOfRecording(const QString& keyPath,
                                                                 const QKeySequence& sequence) const;
    static QString refusalText(HotKeyCenter::Registration refusal, const QString& keys);
    // How shortcuts are recorded here, or what to do instead where the desktop
    // lets no program take keys.
    QString shortcutHint() const;

    TaskManager& tm;
    UserDefaultsController& defaults;
    HotKeyCenter* hotKeys_;
    QLabel* showWindowStatus;
    QLabel* pasteHistoryStatus;
    QLabel* pauseCaptureStatus;
    // Recorded shortcuts that the file could not take, by key path.
    QHash<QString, QKeySequence> unsavedShortcuts_;
    // Recorded shortcuts that were refused, by key path, and why.
    struct RefusedRecording {
        QKeySequence sequence;
        HotKeyCenter::Registration refusal;
    };
    QHash<QString, RefusedRecording> refusedRecordings_;
};
