/*
 * Keeps the registry of global hot keys and hands the grabbing to one KeyGrabber chosen at first
 * use: the desktop portal on Wayland, X11 grabs otherwise. Registering first drops any earlier hot
 * key with the same identifier, checks that the combination is usable and not taken, then asks the
 * grabber; failures are remembered per identifier for refusal(). Presses come back as combinations
 * and run the matching action, and desktop approval or refusal is announced as registrationChanged
 * for every registered identifier.
 */
#include "platform/HotKeyCenter.h"

#include "base/Logging.h"
#include "platform/GlobalShortcutsPortal.h"
#include "platform/X11Connection.h"
#include "platform/X11KeyGrabber.h"

std::shared_ptr<HotKey> HotKey::hotKeyWithIdentifier(const QString& identifier, const QKeySequence& keyCombo,
                                                     std::function<void()> action, const QString& description)
{
    if (keyCombo.isEmpty()) {
        return nullptr;
    }
    // Only the first combination of a sequence is kept; an empty sequence gives null, which
    // registerHotKey answers with NoKey.
    return std::make_shared<HotKey>(identifier, keyCombo[0], std::move(action), description);
}

HotKey::HotKey(QString identifier, QKeyCombination keyCombo, std::function<void()> action, QString description)
    : identifier(std::move(identifier)), keyCombo(keyCombo), action(std::move(action)),
      description(std::move(description))
{
}

bool HotKey::isUsableGlobalShortcut(QKeyCombination combination)
{
    const int key = combination.key();
    // A modifier or lock key on its own, or an unknown key, can never be a shortcut.
    switch (key) {
    case 0:
    case Qt::Key_unknown:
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
        return false;
    default:
        break;
    }
    // Function keys are accepted bare; other keys need Ctrl, Alt or Meta, so Shift+A is refused
    // while Ctrl+A is accepted.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return true;
    }
    return combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

HotKeyCenter* HotKeyCenter::sharedCenter()
{
    // Chosen once per process; a null center means no global shortcuts, and every later call
    // answers the same null.
    static HotKeyCenter* center = []() -> HotKeyCenter* {
        // Through Xwayland, X11 grabs would see keys only while an X11 window
        // has the focus: a Wayland desktop gets the portal or nothing.
        if (isWaylandDesktop()) {
            if (!GlobalShortcutsPortal::isOffered(QDBusConnection::sessionBus())) {
                qCInfo(lcPlatform).noquote()
                    << "global shortcuts: this desktop offers no GlobalShortcuts portal; bind a key in the "
                       "compositor to run quillo paste-history";
                return nullptr;
            }
            qCInfo(lcPlatform).noquote() << "global shortcuts: asking the desktop portal's GlobalShortcuts";
            return new HotKeyCenter(std::make_unique<GlobalShortcutsPortal>(QDBusConnection::sessionBus()));
        }
        return x11Connection() ? new HotKeyCenter(std::make_unique<X11KeyGrabber>()) : nullptr;
    }();
    return center;
}

bool HotKeyCenter::isWaylandDesktop()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
}

HotKeyCenter::HotKeyCenter(std::unique_ptr<KeyGrabber> grabber, QObject* parent)
    : QObject(parent), grabber_(std::move(grabber))
{
    connect(grabber_.get(), &KeyGrabber::pressed, this, &HotKeyCenter::pressed);
    // A binding clears the stored refusal; a refusal is stored and passed on.
    connect(grabber_.get(), &KeyGrabber::boundByDesktop, this, [this] { setDesktopRefusal({}); });
    connect(grabber_.get(), &KeyGrabber::refusedByDesktop, this, [this](const QString& reason) {
        setDesktopRefusal(reason);
        emit desktopRefused(reason);
    });
}

void HotKeyCenter::setDesktopRefusal(const QString& reason)
{
    // The same reason twice announces nothing; an empty reason means not refused.
    if (desktopRefusal_ == reason) {
        return;
    }
    desktopRefusal_ = reason;
    for (const QString& identifier : hotKeys_.keys()) {
        emit registrationChanged(identifier);
    }
}

HotKeyCenter::~HotKeyCenter()
{
    for (const std::shared_ptr<HotKey>& hotKey : std::as_const(hotKeys_)) {
        grabber_->ungrab(*hotKey);
    }
}

HotKeyCenter::Registration HotKeyCenter::registerHotKey(const std::shared_ptr<HotKey>& hotKey)
{
    if (!hotKey) {
        return Registration::NoKey;
    }
    const Registration registration = grabHotKey(hotKey);
    if (registration == Registration::Registered) {
        refusals_.remove(hotKey->identifier);
    } else {
        refusals_.insert(hotKey->identifier, registration);
    }
    // Announced whatever the outcome, so views reread registration and refusal.
    emit registrationChanged(hotKey->identifier);
    return registration;
}

HotKeyCenter::Registration HotKeyCenter::registrationOf(KeyGrabber::Grab grab)
{
    switch (grab) {
    case KeyGrabber::Grab::Grabbed:
        return Registration::Registered;
    case KeyGrabber::Grab::Held:
        return Registration::HeldByAnotherProgram;
    case KeyGrabber::Grab::NoKey:
        break;
    }
    return Registration::NoKey;
}

HotKeyCenter::Registration HotKeyCenter::wouldRegister(const QString& identifier, const QKeySequence& shortcut)
{
    if (shortcut.isEmpty()) {
        return Registration::NoKey;
    }
    const QKeyCombination combination = shortcut[0];
    if (!HotKey::isUsableGlobalShortcut(combination)) {
        return Registration::NotUsable;
    }
    // Checks without grabbing: the same identifier already on this combination counts as
    // Registered; otherwise the grabber is only probed.
    for (const std::shared_ptr<HotKey>& hotKey : std::as_const(hotKeys_)) {
        if (hotKey->keyCombo == combination) {
            return hotKey->identifier == identifier ? Registration::Registered : Registration::HeldByAnotherHotKey;
        }
    }
    return registrationOf(grabber_->probe(combination));
}

HotKeyCenter::Registration HotKeyCenter::grabHotKey(const std::shared_ptr<HotKey>& hotKey)
{
    // The earlier hot key with this identifier is ungrabbed first, so re-registering frees its old
    // combination and does not clash with itself; a failed re-registration leaves none registered.
    unregisterHotKey(hotKeyWithIdentifier(hotKey->identifier));
    if (!HotKey::isUsableGlobalShortcut(hotKey->keyCombo)) {
        return Registration::NotUsable;
    }
    for (const std::shared_ptr<HotKey>& other : std::as_const(hotKeys_)) {
        if (other->keyCombo == hotKey->keyCombo) {
            return Registration::HeldByAnotherHotKey;
        }
    }
    const Registration registration = registrationOf(grabber_->grab(*hotKey));
    if (registration == Registration::Registered) {
        hotKeys_.insert(hotKey->identifier, hotKey);
    }
    return registration;
}

void HotKeyCenter::unregisterHotKey(const std::shared_ptr<HotKey>& hotKey)
{
    // Only the registered object itself is removed: a pointer to a hot key since replaced under
    // the same identifier does nothing.
    if (!hotKey || hotKeys_.value(hotKey->identifier) != hotKey) {
        return;
    }
    hotKeys_.remove(hotKey->identifier);
    grabber_->ungrab(*hotKey);
    emit registrationChanged(hotKey->identifier);
}

std::shared_ptr<HotKey> HotKeyCenter::hotKeyWithIdentifier(const QString& identifier) const
{
    return hotKeys_.value(identifier);
}

std::optional<HotKeyCenter::Registration> HotKeyCenter::refusal(const QString& identifier) const
{
    // A refusal counts only while no hot key with that identifier is registered.
    if (hotKeys_.contains(identifier) || !refusals_.contains(identifier)) {
        return std::nullopt;
    }
    return refusals_.value(identifier);
}

void HotKeyCenter::pause()
{
    // Pauses nest: after two pause() calls the first resume() leaves the count at 1, still paused,
    // and the second unpauses.
    grabber_->setPaused(++pauses_ > 0);
}

void HotKeyCenter::resume()
{
    grabber_->setPaused(--pauses_ > 0);
}

void HotKeyCenter::pressed(QKeyCombination combination) const
{
    // grabHotKey keeps combinations distinct, so at most one hot key matches.
    for (const std::shared_ptr<HotKey>& hotKey : hotKeys_) {
        if (hotKey->keyCombo == combination) {
            // The action may register hot keys anew: it runs on its own copy.
            const std::shared_ptr<HotKey> held = hotKey;
            held->action();
            return;
        }
    }
}
