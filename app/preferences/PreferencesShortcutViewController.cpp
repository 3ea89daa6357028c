/*
 * Builds the Shortcuts pane: three recorders, each with a hidden status label under it, bound both
 * ways to a key path in the defaults file. A new recording is first checked by refusalOfRecording.
 * A refused one is kept in refusedRecordings_, an accepted one the file cannot take is kept in
 * unsavedShortcuts_, and in both cases the recorder goes back to the working shortcut. An outside
 * change to the key path clears both maps and reloads the recorder. updateStatus asks problem()
 * for that key path's text, and an empty text hides its label.
 */
#include "preferences/PreferencesShortcutViewController.h"

#include "controls/Contrast.h"
#include "platform/HotKeyCenter.h"
#include "platform/UserDefaultsController.h"
#include "preferences/ShortcutRecorder.h"
#include "store/TaskManager.h"

#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// The label starts hidden; updateStatus shows it only when problem() returns text for its key
// path.
QLabel* statusLabel(const QString& name, QWidget* parent)
{
    auto* label = new WarningLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->hide();
    return label;
}
} // namespace

// A null hotKeys falls back to the shared center, and hotKeys_ can still be null after that: every
// use below checks it. The status labels are built in the initializer list, so they exist before
// fields() first reads them in awakeFromNib.
PreferencesShortcutViewController::PreferencesShortcutViewController(TaskManager& taskManager, QWidget* parent,
                                                                     HotKeyCenter* hotKeys,
                                                                     UserDefaultsController* defaultsController)
    : QWidget(parent), tm(taskManager),
      defaults(defaultsController ? *defaultsController : UserDefaultsController::shared()),
      hotKeys_(hotKeys ? hotKeys : HotKeyCenter::sharedCenter()),
      showWindowStatus(statusLabel("showWindowStatus", this)),
      pasteHistoryStatus(statusLabel("pasteHistoryStatus", this)),
      pauseCaptureStatus(statusLabel("pauseCaptureStatus", this))
{
    // A recording pauses the hot keys, so the recorders come after the center.
    showWindowRecorderControl = new ShortcutRecorder(hotKeys_, this);
    pasteHistoryRecorderControl = new ShortcutRecorder(hotKeys_, this);
    pauseCaptureRecorderControl = new ShortcutRecorder(hotKeys_, this);
    showWindowRecorderControl->setObjectName("showWindowRecorderControl");
    pasteHistoryRecorderControl->setObjectName("pasteHistoryRecorderControl");
    pauseCaptureRecorderControl->setObjectName("pauseCaptureRecorderControl");
    showWindowRecorderControl->setAccessibleName(tr("Shortcut to show Quillo's window"));
    pasteHistoryRecorderControl->setAccessibleName(tr("Shortcut to show the paste history"));
    pauseCaptureRecorderControl->setAccessibleName(tr("Shortcut to pause or resume capture"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(tr("Show Quillo's window:"), showWindowRecorderControl);
    // The empty label puts each status row in the field column, straight under its recorder.
    form->addRow(QString(), showWindowStatus);
    form->addRow(tr("Show the paste history:"), pasteHistoryRecorderControl);
    form->addRow(QString(), pasteHistoryStatus);
    form->addRow(tr("Pause or resume capture:"), pauseCaptureRecorderControl);
    form->addRow(QString(), pauseCaptureStatus);
    layout->addLayout(form);
    auto* hint = new QLabel(shortcutHint(), this);
    hint->setObjectName("shortcutHint");
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch();

    // This runs last because fields() reads all three recorders and all three status labels, and
    // bind fills the labels through updateStatus.
    awakeFromNib();
}

// There are four cases. Off Wayland, the text depends on whether a center exists. On Wayland with
// a center, the desktop's settings are mentioned. On Wayland without one, the user is told to bind
// a compositor key to the paste-history command.
QString PreferencesShortcutViewController::shortcutHint() const
{
    const QString recording = tr("Click a field and press the keys, with Ctrl, Alt or Super (or a function key). "
                                 "Backspace clears it.");
    if (!HotKeyCenter::isWaylandDesktop()) {
        return hotKeys_ ? recording + " " + tr("A shortcut works at once, in every program.")
                        : tr("Global shortcuts work in an X11 session only: here they are kept but do "
                             "nothing.");
    }
    if (hotKeys_) {
        return recording + " "
               + tr("Your desktop's shortcut settings list them too: it may ask you to confirm them, and keys chosen "
                    "there take their place.");
    }
    return tr("This desktop lets no program take keys for itself: the shortcuts below do nothing here. Bind a key "
              "in your compositor's settings to run “quillo paste-history” (sway: bindsym $mod+Shift+v exec quillo "
              "paste-history).");
}

PreferencesShortcutViewController::~PreferencesShortcutViewController()
{
    // The recorders are destroyed with the QWidget part of this pane, after its
    // own members: a recording they end as they go must not store a shortcut
    // through members that are gone.
    for (const Field& field : fields()) {
        // disconnect(this) drops every connection from the recorder whose receiver is this pane,
        // which covers the keySequenceChanged and unusableCombinationPressed lambdas made in bind.
        field.recorder->disconnect(this);
    }
}

// The list is rebuilt on each call from tm.g's key paths, in the same order as the form rows.
QList<PreferencesShortcutViewController::Field> PreferencesShortcutViewController::fields() const
{
    return {{showWindowRecorderControl, tm.g.globalKeyShowWindow, showWindowStatus},
            {pasteHistoryRecorderControl, tm.g.globalKeyPasteHistory, pasteHistoryStatus},
            {pauseCaptureRecorderControl, tm.g.globalKeyPauseCapture, pauseCaptureStatus}};
}

// Unlike PreferencesPane's hooks, this override runs on every show event, spontaneous ones
// included.
void PreferencesShortcutViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The file may have changed, or become unreadable, while the pane was hidden.
    for (const Field& field : fields()) {
        // A recorder in the middle of a recording is left alone, so the keys being pressed are not
        // overwritten; its status is still refreshed.
        if (!field.recorder->isRecording()) {
            // The blocker keeps this reload from reaching the keySequenceChanged handler made in
            // bind, which would otherwise check it and store it again.
            const QSignalBlocker blocker(field.recorder);
            field.recorder->setKeySequence(shownShortcut(field.keyPath));
        }
        updateStatus(field.keyPath);
    }
}

void PreferencesShortcutViewController::awakeFromNib()
{
    for (const Field& field : fields()) {
        bind(field.recorder, field.keyPath);
    }
    if (hotKeys_) {
        // When the center's registration of a key path changes, only that path's status is redone.
        connect(hotKeys_, &HotKeyCenter::registrationChanged, this, &PreferencesShortcutViewController::updateStatus);
    }
}

void PreferencesShortcutViewController::bind(ShortcutRecorder* recorder, const QString& keyPath)
{
    // This first load happens before the connections below, so it stores nothing.
    recorder->setKeySequence(shownShortcut(keyPath));
    // Both ways: what is recorded is stored at once, and a shortcut stored
    // elsewhere shows.
    connect(recorder, &QKeySequenceEdit::keySequenceChanged, this,
            [this, recorder, keyPath](const QKeySequence& sequence) {
                // Each new recording drops an earlier refusal for this path. For example,
                // Ctrl+Alt+V is refused as held by another program, then Ctrl+Alt+B is accepted:
                // the old reason no longer shows.
                refusedRecordings_.remove(keyPath);
                if (const auto refusal = refusalOfRecording(keyPath, sequence)) {
                    // The working shortcut stays stored and bound.
                    refusedRecordings_.insert(keyPath, {sequence, *refusal});
                    // Blocking keeps the restore from re-entering this lambda as a second
                    // recording.
                    const QSignalBlocker blocker(recorder);
                    recorder->setKeySequence(shownShortcut(keyPath));
                } else if (defaults.setShortcut(keyPath, sequence)) {
                    // Once the file takes the shortcut, a failed save recorded earlier for this
                    // path no longer applies.
                    unsavedShortcuts_.remove(keyPath);
                } else {
                    // Neither stored nor bound: the shortcut that still works shows.
                    unsavedShortcuts_.insert(keyPath, sequence);
                    const QSignalBlocker blocker(recorder);
                    recorder->setKeySequence(shownShortcut(keyPath));
                }
                updateStatus(keyPath);
            });
    connect(recorder, &ShortcutRecorder::unusableCombinationPressed, this,
            [this, keyPath](QKeyCombination combination) {
                // The recorder's shown sequence is not changed here, so the working shortcut stays
                // in view while the reason shows.
                refusedRecordings_.insert(keyPath, {QKeySequence(combination), HotKeyCenter::Registration::NotUsable});
                updateStatus(keyPath);
            });
    // The recorder is the context object, so the connection ends with the recorder. A change to
    // this key path, from anywhere, clears both maps before the reload, because the file is now
    // the source again.
    connect(&defaults, &UserDefaultsController::valueChanged, recorder, [this, recorder, keyPath](const QString& path) {
        if (path == keyPath) {
            unsavedShortcuts_.remove(keyPath);
            refusedRecordings_.remove(keyPath);
            recorder->setKeySequence(shownShortcut(keyPath));
            updateStatus(keyPath);
        }
    });
    // This sets the initial status once the connections exist.
    updateStatus(keyPath);
}

QKeySequence PreferencesShortcutViewController::shownShortcut(const QString& keyPath) const
{
    // With no file to read, the shortcut that works is the one bound before.
    if (defaults.isUnreadable()) {
        // This returns an empty sequence when there is no center or nothing is bound for the key
        // path.
        const std::shared_ptr<HotKey> bound = hotKeys_ ? hotKeys_->hotKeyWithIdentifier(keyPath) : nullptr;
        return bound ? QKeySequence(bound->keyCombo) : QKeySequence();
    }
    return defaults.shortcut(keyPath);
}

std::optional<HotKeyCenter::Registration>
PreferencesShortcutViewController::refusalOfRecording(const QString& keyPath, const QKeySequence& sequence) const
{
    // An empty sequence clears the shortcut, and that is always allowed.
    if (sequence.isEmpty()) {
        return std::nullopt;
    }
    // The duplicate check compares against the other fields' shown shortcuts and runs before the
    // center is consulted, so it applies even without a center. For example, if the paste history
    // shows Ctrl+Shift+V, recording Ctrl+Shift+V for the window gives HeldByAnotherHotKey.
    for (const Field& other : fields()) {
        if (other.keyPath != keyPath && sequence == shownShortcut(other.keyPath)) {
            return HotKeyCenter::Registration::HeldByAnotherHotKey;
        }
    }
    // Without a center, any non-empty sequence that no other field uses is accepted.
    if (!hotKeys_) {
        return std::nullopt;
    }
    const HotKeyCenter::Registration registration = hotKeys_->wouldRegister(keyPath, sequence);
    if (registration == HotKeyCenter::Registration::Registered) {
        return std::nullopt;
    }
    return registration;
}

QString PreferencesShortcutViewController::problem(const QString& keyPath) const
{
    // Every problem below ends with this text, so the user sees which shortcut still counts.
    const QString kept = shownShortcut(keyPath).toString(QKeySequence::NativeText);
    const QString keptText = kept.isEmpty() ? tr("No shortcut is set.") : tr("%1 stays the shortcut.").arg(kept);
    // The checks run in a fixed order and only the first match is said: unreadable file, refused
    // recording, failed save, unreadable entry, desktop refusal, then the center's own refusal.
    if (defaults.isUnreadable()) {
        return tr("%1 is no file Quillo can read: shortcuts can be neither read from it nor saved to it.")
                   .arg(QDir::toNativeSeparators(defaults.path()))
               + " " + keptText;
    }
    if (const auto refused = refusedRecordings_.constFind(keyPath); refused != refusedRecordings_.cend()) {
        return refusalText(refused->refusal, refused->sequence.toString(QKeySequence::NativeText)) + " " + keptText;
    }
    if (const auto unsaved = unsavedShortcuts_.constFind(keyPath); unsaved != unsavedShortcuts_.cend()) {
        // An empty unsaved sequence means a clear that failed, so it gets its own message.
        return (unsaved->isEmpty() ? tr("The shortcut could not be removed: %1 cannot be written.")
                                   : tr("%1 could not be saved: %2 cannot be written.")
                                         .arg(unsaved->toString(QKeySequence::NativeText)))
                   .arg(QDir::toNativeSeparators(defaults.path()))
               + " " + keptText;
    }
    // Non-empty text here means the file holds something for this key that is not a key
    // combination.
    if (const QString text = defaults.unreadableText(keyPath); !text.isEmpty()) {
        return tr("“%1” in %2 is not a key combination. Record a shortcut here.")
            .arg(text, QDir::toNativeSeparators(defaults.path()));
    }
    const QKeySequence shortcut = defaults.shortcut(keyPath);
    const auto refusal = hotKeys_ ? hotKeys_->refusal(keyPath) : std::nullopt;
    const QString keys = shortcut.toString(QKeySequence::NativeText);
    // The desktop's refusal is blamed only for a set shortcut that the center bound and did not
    // refuse on its own.
    if (!shortcut.isEmpty() && !refusal && hotKeys_ && hotKeys_->hotKeyWithIdentifier(keyPath)
        && !hotKeys_->desktopRefusal().isEmpty()) {
        return tr("The desktop refused Quillo's shortcuts, so %1 does not work: %2.")
            .arg(keys, hotKeys_->desktopRefusal());
    }
    // An empty string keeps the status label hidden.
    if (shortcut.isEmpty() || !refusal) {
        return {};
    }
    return refusalText(*refusal, keys);
}

QString PreferencesShortcutViewController::refusalText(HotKeyCenter::Registration refusal, const QString& keys)
{
    switch (refusal) {
    case HotKeyCenter::Registration::HeldByAnotherProgram:
        return tr("Another program holds %1: it does not work. Choose another shortcut.").arg(keys);
    case HotKeyCenter::Registration::HeldByAnotherHotKey:
        return tr("%1 is Quillo's other shortcut already. Choose another shortcut.").arg(keys);
    case HotKeyCenter::Registration::NotUsable:
        return tr("%1 would take the key from every program: use Ctrl, Alt or Super with it, or a function key.")
            .arg(keys);
    // NoKey and Registered fall through to the text after the switch; refusalOfRecording never
    // yields Registered.
    case HotKeyCenter::Registration::NoKey:
    case HotKeyCenter::Registration::Registered:
        break;
    }
    // This text also covers any value the switch does not name.
    return tr("No key of this keyboard gives %1. Choose another shortcut.").arg(keys);
}

void PreferencesShortcutViewController::updateStatus(const QString& keyPath)
{
    for (const Field& field : fields()) {
        // A key path that matches no field, for example one from the center's signal, changes no
        // label.
        if (field.keyPath == keyPath) {
            const QString text = problem(keyPath);
            field.status->setText(text);
            field.status->setVisible(!text.isEmpty());
        }
    }
}
