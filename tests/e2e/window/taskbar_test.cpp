// The taskbar entry of the program's windows on a real X server with a window
// manager: a program that lives in the tray keeps its windows out of the taskbar.
// Run through scripts/xsession.sh.

#include "support/FakeModel.h"

#include "platform/ActivationPolicy.h"
#include "platform/TaskbarEntry.h"
#include "platform/X11Connection.h"
#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "windows/CopyWindowController.h"

#include <QtTest>
#include <cstdlib>
#include <memory>

namespace {
// Whether the window's _NET_WM_STATE, as the window manager keeps it, lists the
// skip-taskbar state.
bool skipsTaskbar(QWidget* window)
{
    xcb_connection_t* connection = x11Connection();
    const xcb_atom_t skip = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const auto cookie = xcb_get_property(connection, 0, xcb_window_t(window->winId()),
                                         internAtom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, skip) != atoms + count;
}
} // namespace

class TaskbarTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(x11Connection(), "needs an X display: run through scripts/xsession.sh"); }

    void shownAndHiddenWindows()
    {
        QWidget window;
        window.resize(300, 200);
        setSkipsTaskbar(&window, true); // before it is first shown
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(skipsTaskbar(&window));
        setSkipsTaskbar(&window, false); // while it is shown
        QTRY_VERIFY(!skipsTaskbar(&window));
        setSkipsTaskbar(&window, true);
        QTRY_VERIFY(skipsTaskbar(&window));
    }

    void mainWindowFollowsTheActivationPolicy()
    {
        FakeModel model;
        TaskManager& tm = model.tm;
        AppDelegate delegate(tm);
        delegate.applicationDidFinishLaunching();
        QTRY_VERIFY(delegate.copyWindow() && delegate.copyWindow()->isVisible());
        CopyWindowController* window = delegate.copyWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!skipsTaskbar(window));

        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Accessory);
        QTRY_VERIFY(skipsTaskbar(window));
        // Hidden and shown again: the window manager forgot, the program did not.
        window->hide();
        QTest::qWait(200);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200);
        QVERIFY(skipsTaskbar(window));

        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular);
        QTRY_VERIFY(!skipsTaskbar(window));
        tm.waitUntilIdle(5000);
    }
};

QTEST_MAIN(TaskbarTest)
#include "taskbar_test.moc"
