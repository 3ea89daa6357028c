#pragma once

#include "platform/HotKeyCenter.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <optional>
#include <xcb/xcb.h>

// Global keys on X11: passive grabs of the root window through Qt's own
// connection. Each combination is grabbed four times, with and without NumLock
// (Mod2) and CapsLock (Lock), so that it works whatever their state; a press is
// matched with those two left out. When the keyboard's keys change (another
// layout), the combinations are taken again on the keys that give them now.
class X11KeyGrabber : public KeyGrabber, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    X11KeyGrabber();
    ~X11KeyGrabber() override;

    Grab grab(const HotKey& hotKey) override;
    void ungrab(const HotKey& hotKey) override;
    Grab probe(QKeyCombination combination) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X key symbol of a Qt key; nothing for keys without one.
    static std::optional<uint32_t> keysym(Qt::Key key);
    // The X modifier mask of Qt's modifiers (Shift, Control, Alt = Mod1, Meta = Mod4).
    static uint16_t modifierMask(Qt::KeyboardModifiers modifiers);

private:
    struct Key {
        xcb_keycode_t code;
        uint16_t modifiers;
    };
    Grab take(QKeyCombination combination);
    void give(QKeyCombination combination);
    std::optional<Key> keyOf(QKeyCombination combination) const;
    void release(const Key& key);
    bool keyboardChanged(const xcb_generic_event_t* event) const;
    void regrab();

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    uint8_t xkbEvent_ = 0; // the XKB extension's event code; 0 without it
    QHash<QKeyCombination, Key> grabbed_;
};
