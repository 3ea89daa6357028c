#pragma once

#include <QHash>
#include <QKeyCombination>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// A global hot key: one key combination, pressed anywhere on the desktop, and
// what it does. The action runs on the main thread. The description is what a
// desktop that lists the program's shortcuts shows for it.
class HotKey {
public:
    // A sequence of more than one combination keeps its first: a global key is
    // pressed at once.
    static std::shared_ptr<HotKey> hotKeyWithIdentifier(const QString& identifier, const QKeySequence& keyCombo,
                                                        std::function<void()> action, const QString& description = {});

    HotKey(QString identifier, QKeyCombination keyCombo, std::function<void()> action, QString description = {});

    // A global key takes its combination from every program: one without Ctrl,
    // Alt or Super (a plain key, Shift+key) would stop typing it anywhere. A
    // function key alone is fine; a modifier key alone is no shortcut.
    static bool isUsableGlobalShortcut(QKeyCombination combination);

    const QString identifier;
    const QKeyCombination keyCombo;
    const std::function<void()> action;
    const QString description;
};

// Takes key combinations from the whole desktop for the program, and reports
// their presses. One backend per window system.
class KeyGrabber : public QObject {
    Q_OBJECT
public:
    enum class Grab {
        Grabbed,
        Held,  // another program holds the combination
        NoKey, // no key of the keyboard gives it
    };

    using QObject::QObject;

    virtual Grab grab(const HotKey& hotKey) = 0;
    virtual void ungrab(const HotKey& hotKey) = 0;
    // Whether the combination could be grabbed now, leaving nothing grabbed that
    // was not. A desktop that answers only later (the portal) is taken at its word.
    virtual Grab probe(QKeyCombination) { return Grab::Grabbed; }

    // While paused the grabs stay but their presses are not reported, and reach
    // the program's own windows as plain keys (a shortcut recorder).
    void setPaused(bool paused) { paused_ = paused; }
    bool isPaused() const { return paused_; }

private:
    bool paused_ = false;

signals:
    void pressed(QKeyCombination combination);
    // A desktop that binds the grabs later (the portal) answered: it bound
    // them, or refused them for the reason given.
    void boundByDesktop();
    void refusedByDesktop(const QString& reason);
};

// The registered global hot keys, by identifier. A combination holds at most
// one hot key; a combination that another program holds is refused, never
// registered silently without effect.
class HotKeyCenter : public QObject {
    Q_OBJECT
public:
    enum class Registration {
        Registered,
        HeldByAnotherProgram,
        HeldByAnotherHotKey, // of this program, under another identifier
        NoKey,
        NotUsable, // no Ctrl, Alt or Super: see HotKey::isUsableGlobalShortcut
    };

    // The center of the program's desktop: on a Wayland desktop the portal's
    // global shortcuts where it offers them, else X11 grabs on an X11 display;
    // null where global keys cannot be taken (a Wayland desktop without the
    // portal, no display).
    static HotKeyCenter* sharedCenter();
    // Whether the program runs on a Wayland desktop (natively or through
    // Xwayland), where no program may grab keys for itself.
    static bool isWaylandDesktop();

    explicit HotKeyCenter(std::unique_ptr<KeyGrabber> grabber, QObject* parent = nullptr);
    ~HotKeyCenter() override;

    // Registers the hot key, replacing one registered under its identifier. The
    // old one goes also when the new one is refused.
    Registration registerHotKey(const std::shared_ptr<HotKey>& hotKey);
    // What registering the shortcut under the identifier would answer, without
    // changing what is registered: a shortcut can be refused before it replaces
    // one that works.
    Registration wouldRegister(const QString& identifier, const QKeySequence& shortcut);
    // Unregisters the hot key if it is the one registered under its identifier;
    // null does nothing.
    void unregisterHotKey(const std::shared_ptr<HotKey>& hotKey);
    std::shared_ptr<HotKey> hotKeyWithIdentifier(const QString& identifier) const;
    // Why the last registration under the identifier was refused, while none is
    // registered under it; nothing once one is.
    std::optional<Registration> refusal(const QString& identifier) const;
    // Why the desktop refused to bind the registered hot keys, until it binds
    // them; empty when it did not refuse.
    QString desktopRefusal() const { return desktopRefusal_; }

    // While a shortcut is being recorded the hot keys act on nothing, so that
    // the recorder can take them as keys. Counted: each pause needs a resume.
    void pause();
    void resume();

signals:
    // A hot key was registered or refused, or went, under the identifier; or
    // the desktop bound or refused it.
    void registrationChanged(const QString& identifier);
    // The desktop refused to bind the hot keys.
    void desktopRefused(const QString& reason);

private:
    Registration grabHotKey(const std::shared_ptr<HotKey>& hotKey);
    static Registration registrationOf(KeyGrabber::Grab grab);
    void pressed(QKeyCombination combination) const;
    void setDesktopRefusal(const QString& reason);

    std::unique_ptr<KeyGrabber> grabber_;
    QHash<QString, std::shared_ptr<HotKey>> hotKeys_;
    QHash<QString, Registration> refusals_;
    QString desktopRefusal_;
    int pauses_ = 0;
};
