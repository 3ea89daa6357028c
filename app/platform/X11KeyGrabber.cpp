#include "platform/X11KeyGrabber.h"

#include "base/Logging.h"
#include "platform/X11Connection.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <cstdlib>
#include <memory>

namespace {
constexpr uint16_t numLock = XCB_MOD_MASK_2;
constexpr uint16_t capsLock = XCB_MOD_MASK_LOCK;
constexpr uint16_t lockVariants[] = {0, numLock, capsLock, numLock | capsLock};
constexpr uint16_t comparedModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr uint8_t badAccess = 10;

struct Keysyms {
    Qt::Key key;
    uint32_t keysym;
};
// Keys outside Latin-1 whose key symbols follow no rule.
constexpr Keysyms special[] = {
    {Qt::Key_Escape, 0xff1b},   {Qt::Key_Tab, 0xff09},    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},    {Qt::Key_Insert, 0xff63}, {Qt::Key_Delete, 0xffff},    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},    {Qt::Key_Home, 0xff50},   {Qt::Key_End, 0xff57},       {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},       {Qt::Key_Right, 0xff53},  {Qt::Key_Down, 0xff54},      {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56}, {Qt::Key_Menu, 0xff67},
};
} // namespace

X11KeyGrabber::X11KeyGrabber() : connection_(x11Connection())
{
    if (connection_) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const char xkb[] = "XKEYBOARD";
        const std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> extension(
            xcb_query_extension_reply(connection_, xcb_query_extension(connection_, sizeof xkb - 1, xkb), nullptr),
            &std::free);
        if (extension && extension->present) {
            xkbEvent_ = extension->first_event;
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

X11KeyGrabber::~X11KeyGrabber()
{
    if (connection_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

std::optional<uint32_t> X11KeyGrabber::keysym(Qt::Key key)
{
    // Latin-1 keys are their own symbols; Qt names letters by their capitals,
    // the keys give the small letters.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return uint32_t(key - Qt::Key_A + 'a');
    }
    if (key >= Qt::Key_Agrave && key <= Qt::Key_THORN && key != Qt::Key_multiply) {
        return uint32_t(key + 0x20);
    }
    if ((key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        || (key >= Qt::Key_nobreakspace && key <= Qt::Key_ydiaeresis)) {
        return uint32_t(key);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return uint32_t(0xffbe + (key - Qt::Key_F1));
    }
    for (const Keysyms& entry : special) {
        if (entry.key == key) {
            return entry.keysym;
        }
    }
    return std::nullopt;
}

uint16_t X11KeyGrabber::modifierMask(Qt::KeyboardModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers & Qt::AltModifier) {
        mask |= XCB_MOD_MASK_1;
    }
    if (modifiers & Qt::MetaModifier) {
        mask |= XCB_MOD_MASK_4;
    }
    return mask;
}

std::optional<X11KeyGrabber::Key> X11KeyGrabber::keyOf(QKeyCombination combination) const
{
    const std::optional<uint32_t> wanted = keysym(combination.key());
    if (!connection_ || !wanted) {
        return std::nullopt;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, first, uint8_t(count)),
                                       nullptr),
        &std::free);
    if (!mapping || mapping->keysyms_per_keycode == 0) {
        return std::nullopt;
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    for (int index = 0; index < total; ++index) {
        if (symbols[index] == *wanted) {
            return Key{xcb_keycode_t(first + index / perKey), modifierMask(combination.keyboardModifiers())};
        }
    }
    return std::nullopt;
}

KeyGrabber::Grab X11KeyGrabber::grab(const HotKey& hotKey)
{
    return take(hotKey.keyCombo);
}

void X11KeyGrabber::ungrab(const HotKey& hotKey)
{
    give(hotKey.keyCombo);
}

KeyGrabber::Grab X11KeyGrabber::probe(QKeyCombination combination)
{
    if (grabbed_.contains(combination)) {
        return Grab::Grabbed;
    }
    const Grab grab = take(combination);
    if (grab == Grab::Grabbed) {
        give(combination);
    }
    return grab;
}

KeyGrabber::Grab X11KeyGrabber::take(QKeyCombination combination)
{
    const std::optional<Key> key = keyOf(combination);
    if (!key) {
        return Grab::NoKey;
    }
    bool held = false;
    for (const uint16_t variant : lockVariants) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, key->modifiers | variant,
                                                              key->code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection_, cookie),
                                                                               &std::free);
        held = held || (error && error->error_code == badAccess);
    }
    if (held) {
        // Some variants may have been taken: none stay.
        release(*key);
        return Grab::Held;
    }
    grabbed_.insert(combination, *key);
    return Grab::Grabbed;
}

void X11KeyGrabber::give(QKeyCombination combination)
{
    if (const auto key = grabbed_.find(combination); key != grabbed_.end()) {
        release(*key);
        grabbed_.erase(key);
    }
}

void X11KeyGrabber::release(const Key& key)
{
    for (const uint16_t variant : lockVariants) {
        xcb_ungrab_key(connection_, key.code, root_, key.modifiers | variant);
    }
    xcb_flush(connection_);
}

bool X11KeyGrabber::keyboardChanged(const xcb_generic_event_t* event) const
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        return reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD;
    }
    // With the XKB extension (which Qt uses) the server reports a new keyboard or
    // a new key map instead; the event's second byte says which.
    constexpr uint8_t newKeyboardNotify = 0;
    constexpr uint8_t mapNotify = 1;
    return xkbEvent_ != 0 && type == xkbEvent_ && (event->pad0 == newKeyboardNotify || event->pad0 == mapNotify);
}

void X11KeyGrabber::regrab()
{
    // The keys may have moved (another keyboard layout): the combinations whose
    // key moved are let go, all of them first (two may have swapped keys), and
    // taken again on the key that gives each now. One whose key stayed keeps its
    // grab: the server also reports a keyboard change when presses start coming
    // from another device (xdotool's, a second keyboard), and a press between
    // letting go and taking again would be lost.
    QList<QKeyCombination> moved;
    for (auto key = grabbed_.cbegin(); key != grabbed_.cend(); ++key) {
        const std::optional<Key> now = keyOf(key.key());
        if (!now || now->code != key->code || now->modifiers != key->modifiers) {
            moved.append(key.key());
        }
    }
    for (const QKeyCombination combination : moved) {
        give(combination);
    }
    for (const QKeyCombination combination : moved) {
        if (take(combination) != Grab::Grabbed) {
            qCWarning(lcPlatform).noquote() << "failed to take the shortcut "
                                                   + QKeySequence(combination).toString(QKeySequence::PortableText)
                                                   + " again after the keyboard changed";
        }
    }
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (keyboardChanged(event)) {
        regrab();
        return false;
    }
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS || isPaused()) {
        return false;
    }
    // Presses reach the root window through the grabs, or a window of this
    // program that holds the keyboard itself (a popup) and so keeps the grabs of
    // the root window from acting.
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const uint16_t modifiers = press->state & comparedModifiers;
    for (auto key = grabbed_.cbegin(); key != grabbed_.cend(); ++key) {
        if (key->code == press->detail && key->modifiers == modifiers) {
            emit pressed(key.key());
            return true;
        }
    }
    return false;
}
