// Global hot keys on a real X display (run inside scripts/xsession.sh): keys
// pressed through xdotool whatever the state of NumLock and CapsLock, and keys
// that another X client holds.

#include "platform/HotKeyCenter.h"
#include "platform/X11KeyGrabber.h"
#include "preferences/ShortcutRecorder.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {
// Combinations the tests grab; ctrlAltK is the one another client holds.
const QKeyCombination ctrlAltJ(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);
const QKeyCombination ctrlAltK(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
// The tests treat the Mod2 bit as NumLock's and grab with it to reach the NumLock variant of a
// key.
constexpr uint16_t numLock = XCB_MOD_MASK_2;

// Blocks until xdotool ends; its exit status is not checked.
void xdotool(const QStringList& arguments)
{
    QProcess::execute("xdotool", arguments);
}

// Another program on the display: its own connection, grabbing keys of the root window.
class OtherClient {
public:
    // A connection of its own, to the display named by DISPLAY, is a separate X client, so the
    // server refuses its grabs on keys this process holds and the other way round; root_ is the
    // first screen's root window.
    OtherClient() : connection_(xcb_connect(nullptr, nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(connection_); }

    // Answers whether the grab succeeded.
    bool grab(QKeyCombination combination, uint16_t locks = 0)
    {
        // Lock bits are added to the modifier mask so that a single variant, such as the NumLock
        // one, can be probed.
        const xcb_keycode_t code = keycode(combination.key());
        const uint16_t modifiers = X11KeyGrabber::modifierMask(combination.keyboardModifiers()) | locks;
        // A checked grab reports a clash as an error here, at once, and not in the event stream.
        const auto cookie =
            xcb_grab_key_checked(connection_, 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // The error comes back malloc'ed, or null on success, and is freed with std::free.
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection_, cookie),
                                                                         &std::free);
        if (!error) {
            // A successful grab is released right away, so grab() only probes whether the key is
            // free.
            xcb_ungrab_key(connection_, code, root_, modifiers);
            xcb_flush(connection_);
        }
        return !error;
    }
    // Keeps the grab until the connection closes and adds no lock bits, so only the plain variant
    // is held.
    void hold(QKeyCombination combination)
    {
        xcb_grab_key(connection_, 1, root_, X11KeyGrabber::modifierMask(combination.keyboardModifiers()),
                     keycode(combination.key()), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // The round trip makes sure the server has applied the grab before the test goes on.
        xcb_aux_sync();
    }

private:
    // Finds the first keycode whose keysyms include the key's keysym. Keysym index i belongs to
    // keycode min_keycode + i / keysyms_per_keycode; with 4 per keycode, index 9 is min_keycode +
    // 2. Answers 0 when no keycode carries it.
    xcb_keycode_t keycode(Qt::Key key)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        // Number of keycodes the server covers; for example 8 to 255 gives 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(
                connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, uint8_t(count)), nullptr),
            &std::free);
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping.get()); ++i) {
            if (symbols[i] == *X11KeyGrabber::keysym(key)) {
                return xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
            }
        }
        return 0;
    }
    // GetInputFocus is a cheap request whose reply shows that every earlier request was processed.
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_;
};
} // namespace

class X11HotKeysTest : public QObject {
    Q_OBJECT
private slots:
    // Keysyms the grabber looks up: letters give their lower-case code, Latin-1 keys their Latin-1
    // code, and a key without a keysym gives -1.
    void keysymsOfQtKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("keysym");
        QTest::newRow("letter") << int(Qt::Key_V) << 0x76;
        QTest::newRow("digit") << int(Qt::Key_5) << 0x35;
        QTest::newRow("F12") << int(Qt::Key_F12) << 0xffc9;
        QTest::newRow("Insert") << int(Qt::Key_Insert) << 0xff63;
        QTest::newRow("Latin-1") << int(Qt::Key_Eacute) << 0xe9;
        QTest::newRow("none") << int(Qt::Key_LaunchMail) << -1;
    }
    void keysymsOfQtKeys()
    {
        QFETCH(int, key);
        QFETCH(int, keysym);
        const std::optional<uint32_t> symbol = X11KeyGrabber::keysym(Qt::Key(key));
        // -1 stands for an empty optional, so both cases fit one int column.
        QCOMPARE(symbol ? int(*symbol) : -1, keysym);
    }

    // Each lock is toggled on before the combination and off again after it, so the next row
    // starts with both locks off.
    void pressedWhateverTheLocks_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("plain") << QStringList({"ctrl+alt+j"});
        QTest::newRow("NumLock") << QStringList({"Num_Lock", "ctrl+alt+j", "Num_Lock"});
        QTest::newRow("CapsLock") << QStringList({"Caps_Lock", "ctrl+alt+j", "Caps_Lock"});
        QTest::newRow("both") << QStringList({"Num_Lock", "Caps_Lock", "ctrl+alt+j", "Caps_Lock", "Num_Lock"});
    }
    void pressedWhateverTheLocks()
    {
        QFETCH(QStringList, keys);
        HotKeyCenter center(std::make_unique<X11KeyGrabber>());
        int pressed = 0;
        const auto hotKey = HotKey::hotKeyWithIdentifier("j", QKeySequence(ctrlAltJ), [&] { ++pressed; });
        QCOMPARE(center.registerHotKey(hotKey), HotKeyCenter::Registration::Registered);
        // xdotool presses the listed keys one after another.
        xdotool(QStringList{"key"} + keys);
        QTRY_COMPARE(pressed, 1);
        // Another combination of the same key is not it.
        xdotool({"key", "ctrl+j"});
        // Waits so that a wrong delivery would have time to arrive.
        QTest::qWait(200);
        QCOMPARE(pressed, 1);

        // Unregistered: the key is free for other programs again.
        center.unregisterHotKey(hotKey);
        // Unregistering must release every lock variant, shown by another client grabbing both the
        // plain and the NumLock form.
        OtherClient other;
        QVERIFY(other.grab(ctrlAltJ));
        QVERIFY(other.grab(ctrlAltJ, numLock));
    }

    // Another layout moves keys: the shortcut follows its letter.
    void keysFollowTheKeyboardLayout()
    {
        // Starts from a US layout, under which Z is resolved to a keycode at registration.
        QProcess::execute("setxkbmap", {"us"});
        HotKeyCenter center(std::make_unique<X11KeyGrabber>());
        int pressed = 0;
        const QKeyCombination ctrlAltZ(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Z);
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier("z", QKeySequence(ctrlAltZ), [&] { ++pressed; })),
                 HotKeyCenter::Registration::Registered);
        // German keyboards swap Y and Z.
        QCOMPARE(QProcess::execute("setxkbmap", {"de"}), 0);
        // Gives the grabber time to handle the layout change before the key is typed.
        QTest::qWait(300);
        // xdotool types z by its keysym, on whichever keycode carries it now, so a counted press
        // means the grab moved with the letter.
        xdotool({"key", "ctrl+alt+z"});
        QTRY_COMPARE(pressed, 1);
        QProcess::execute("setxkbmap", {"us"});
        QTest::qWait(300);
        // After switching back, the grab follows the letter again under the US layout.
        xdotool({"key", "ctrl+alt+z"});
        QTRY_COMPARE(pressed, 2);
    }

    void keyHeldByAnotherProgramIsRefused()
    {
        OtherClient other;
        other.hold(ctrlAltK);
        HotKeyCenter center(std::make_unique<X11KeyGrabber>());
        // The held plain variant makes the whole registration fail, and the id is not kept.
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier("k", QKeySequence(ctrlAltK), [] {})),
                 HotKeyCenter::Registration::HeldByAnotherProgram);
        QVERIFY(!center.hotKeyWithIdentifier("k"));
        // The variants that could be taken were let go again.
        OtherClient third;
        // The other client held only the plain variant, so the NumLock one is a variant the center
        // could have taken.
        QVERIFY(third.grab(ctrlAltK, numLock));
    }

    // Asking whether a key could be registered takes nothing and lets nothing go.
    void probingTakesNothing()
    {
        const QKeyCombination ctrlAltJ(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);
        OtherClient other;
        other.hold(ctrlAltK);
        HotKeyCenter center(std::make_unique<X11KeyGrabber>());
        // The probe finds the other client's grab on ctrlAltK.
        QCOMPARE(center.wouldRegister("j", QKeySequence(ctrlAltK)), HotKeyCenter::Registration::HeldByAnotherProgram);
        QCOMPARE(center.wouldRegister("j", QKeySequence(ctrlAltJ)), HotKeyCenter::Registration::Registered);
        OtherClient third;
        // After the probe of ctrlAltJ, a third client can still grab it plainly and with NumLock.
        QVERIFY(third.grab(ctrlAltJ));
        QVERIFY(third.grab(ctrlAltJ, numLock));

        const QKeyCombination ctrlAltL(Qt::ControlModifier | Qt::AltModifier, Qt::Key_L);
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier("l", QKeySequence(ctrlAltL), [] {})),
                 HotKeyCenter::Registration::Registered);
        // Probing the key a hot key already holds, for the same id, answers Registered; for
        // another id it answers HeldByAnotherHotKey.
        QCOMPARE(center.wouldRegister("l", QKeySequence(ctrlAltL)), HotKeyCenter::Registration::Registered);
        QCOMPARE(center.wouldRegister("j", QKeySequence(ctrlAltL)), HotKeyCenter::Registration::HeldByAnotherHotKey);
        // The registered hot key still holds ctrlAltL after both probes.
        QVERIFY(!third.grab(ctrlAltL));
    }

    // A recording holds the keyboard: a key that another program holds, and the
    // program's own hot key, reach the recorder instead.
    void recorderTakesKeysThatOthersHold()
    {
        OtherClient other;
        other.hold(ctrlAltK);
        HotKeyCenter center(std::make_unique<X11KeyGrabber>());
        int pressed = 0;
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier("j", QKeySequence(ctrlAltJ), [&] { ++pressed; })),
                 HotKeyCenter::Registration::Registered);
        QWidget window;
        // The recorder is a child of the window, which owns and deletes it.
        auto* recorder = new ShortcutRecorder(&center, &window);
        recorder->resize(300, 30);
        window.resize(320, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        recorder->setFocus();
        // Keys from xdotool go to the focused widget, so focus must be in place first.
        QTRY_VERIFY(recorder->hasFocus());

        // Space starts a recording.
        xdotool({"key", "space"});
        QTRY_VERIFY(recorder->isRecording());
        xdotool({"key", "ctrl+alt+k"});
        // ctrlAltK reaches the recorder although another client holds it.
        QTRY_COMPARE(recorder->keySequence(), QKeySequence(ctrlAltK));

        xdotool({"key", "Return"});
        // Return starts a second recording.
        QTRY_VERIFY(recorder->isRecording());
        xdotool({"key", "ctrl+alt+j"});
        QTRY_COMPARE(recorder->keySequence(), QKeySequence(ctrlAltJ));
        // ctrlAltJ went to the recorder instead of triggering the hot key.
        QCOMPARE(pressed, 0);

        // The recording over, the keyboard and the hot key are back.
        xdotool({"key", "ctrl+alt+j"});
        QTRY_COMPARE(pressed, 1);
    }

    void keyWithoutKeyIsRefused()
    {
        HotKeyCenter center(std::make_unique<X11KeyGrabber>());
        // Key_LaunchMail has no keysym, as keysymsOfQtKeys shows, so there is nothing to grab.
        const QKeyCombination mail(Qt::ControlModifier, Qt::Key_LaunchMail);
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier("mail", QKeySequence(mail), [] {})),
                 HotKeyCenter::Registration::NoKey);
    }
};

QTEST_MAIN(X11HotKeysTest)
#include "x11_hot_keys_test.moc"
