// Global shortcuts through the desktop portal, against a stand-in portal on a
// private session bus: the sessions and bindings it is asked for, and the
// presses it reports.

#include "platform/GlobalShortcutsPortal.h"
#include "platform/HotKeyCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {
// Combinations shared by the tests: ctrlShiftV and ctrlAltH are bound together, and superF5
// replaces ctrlShiftV later.
const QKeyCombination ctrlShiftV(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V);
const QKeyCombination ctrlAltH(Qt::ControlModifier | Qt::AltModifier, Qt::Key_H);
const QKeyCombination superF5(Qt::MetaModifier, Qt::Key_F5);

// The stand-in portal, started for one test and ended with it.
struct FakePortal {
    FakePortal()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(FAKE_PORTAL);
        started = process.waitForReadyRead(10000);
    }
    // Kills the portal and reaps it before checking that its name has left the session bus.
    ~FakePortal()
    {
        process.kill();
        process.waitForFinished();
        // Gone from the bus before the next test starts its own.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop"));
    }
    // Blocking call on the portal's own test.FakePortal interface, used both to query its log and
    // to steer it with refusals and activations; the reply comes back whatever it holds.
    QDBusMessage control(const QString& method, const QVariantList& arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "test.FakePortal", method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }
    // The portal answers Calls with one JSON string: a calls array, each entry naming its method
    // under call, and an errors array. A reply that is not JSON gives an empty object and so no
    // calls.
    QJsonObject log() const
    {
        return QJsonDocument::fromJson(control("Calls").arguments().value(0).toString().toUtf8()).object();
    }
    // The session of the call's index-th of its name.
    QString session(const QString& name, int index) const
    {
        // The index counts only calls of that name, in the order the portal logged them.
        return calls(name).at(index).toObject().value("session").toString();
    }
    // An option of a shortcut in the index-th BindShortcuts.
    QString bound(int index, const QString& shortcut, const QString& option) const
    {
        // Walks the call, then the shortcuts map keyed by hot key id, then the option; a missing
        // step anywhere ends in an empty string.
        return calls("BindShortcuts")
            .at(index)
            .toObject()
            .value("shortcuts")
            .toObject()
            .value(shortcut)
            .toObject()
            .value(option)
            .toString();
    }
    // Fetches the log anew on each use, so QTRY_COMPARE on its size keeps asking the portal until
    // the asynchronous calls have arrived.
    QJsonArray calls(const QString& name) const
    {
        QJsonArray matching;
        for (const QJsonValue call : log().value("calls").toArray()) {
            if (call["call"].toString() == name) {
                matching.append(call);
            }
        }
        return matching;
    }
    // The portal answers whether it sent the activation; QVERIFY here leaves only this helper, yet
    // it still fails the test.
    void activate(const QString& id) const { QVERIFY(control("Activate", {id}).arguments().value(0).toBool()); }

    QProcess process;
    bool started = false;
};
} // namespace

class PortalShortcutsTest : public QObject {
    Q_OBJECT
private slots:
    // Expected notation: modifiers in the order CTRL, ALT, SHIFT, LOGO joined by plus, letters in
    // lower case, other keys by names such as Next and period, and an empty trigger for a key
    // without a name.
    void triggersInThePortalsNotation_data()
    {
        QTest::addColumn<QKeyCombination>("combination");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("letter") << ctrlShiftV << "CTRL+SHIFT+v";
        QTest::newRow("all modifiers") << QKeyCombination(
            Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_K)
                                       << "CTRL+ALT+SHIFT+LOGO+k";
        QTest::newRow("function key") << QKeyCombination(Qt::Key_F12) << "F12";
        QTest::newRow("digit") << QKeyCombination(Qt::AltModifier, Qt::Key_7) << "ALT+7";
        QTest::newRow("named key") << QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown) << "CTRL+Next";
        QTest::newRow("punctuation") << QKeyCombination(Qt::MetaModifier, Qt::Key_Period) << "LOGO+period";
        QTest::newRow("no name") << QKeyCombination(Qt::ControlModifier, Qt::Key_Eacute) << "";
    }
    void triggersInThePortalsNotation()
    {
        QFETCH(QKeyCombination, combination);
        QFETCH(QString, trigger);
        QCOMPARE(GlobalShortcutsPortal::preferredTrigger(combination), trigger);
    }

    void missingPortalIsNotOffered()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(!GlobalShortcutsPortal::isOffered(QDBusConnection::sessionBus()));
        // A connection object under a name that was never connected is not connected and must not
        // count as offering it.
        QVERIFY(!GlobalShortcutsPortal::isOffered(QDBusConnection("not connected")));
    }

    void bindsTheShortcutsAndReportsTheirPresses()
    {
        FakePortal portal;
        QVERIFY(portal.started);
        QVERIFY(GlobalShortcutsPortal::isOffered(QDBusConnection::sessionBus()));

        // The center owns the portal grabber and binds every hot key through it.
        HotKeyCenter center(std::make_unique<GlobalShortcutsPortal>(QDBusConnection::sessionBus()));
        int history = 0;
        int window = 0;
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier(
                     "values.globalPasteHistory", QKeySequence(ctrlShiftV), [&] { ++history; }, "Show the history")),
                 HotKeyCenter::Registration::Registered);
        QCOMPARE(center.registerHotKey(HotKey::hotKeyWithIdentifier(
                     "values.globalShowWindow", QKeySequence(ctrlAltH), [&] { ++window; }, "Show the window")),
                 HotKeyCenter::Registration::Registered);

        // Both in one session, bound once, each with its trigger and description.
        QTRY_COMPARE(portal.calls("BindShortcuts").size(), 1);
        QCOMPARE(portal.calls("CreateSession").size(), 1);
        // The bind goes to the very session handle that CreateSession logged.
        QCOMPARE(portal.session("BindShortcuts", 0), portal.session("CreateSession", 0));
        QCOMPARE(portal.calls("BindShortcuts").at(0).toObject().value("shortcuts").toObject().size(), 2);
        QCOMPARE(portal.bound(0, "values.globalPasteHistory", "preferred_trigger"), "CTRL+SHIFT+v");
        QCOMPARE(portal.bound(0, "values.globalPasteHistory", "description"), "Show the history");
        // The letter is in lower case whatever modifiers come with it.
        QCOMPARE(portal.bound(0, "values.globalShowWindow", "preferred_trigger"), "CTRL+ALT+h");

        // Each activation comes back as a D-Bus signal handled by the event loop, hence the QTRY
        // waits.
        portal.activate("values.globalPasteHistory");
        QTRY_COMPARE(history, 1);
        portal.activate("values.globalShowWindow");
        QTRY_COMPARE(window, 1);

        // Ids it never bound, and other programs' sessions, act on nothing.
        portal.activate("something.else");
        // ActivateOn sends the activation for a given session path, here one this center never
        // created.
        portal.control("ActivateOn", {QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/"
                                                                          "session/other/x")),
                                      "values.globalPasteHistory"});
        // While a shortcut is recorded, presses act on nothing.
        center.pause();
        portal.activate("values.globalPasteHistory");
        QTest::qWait(200); // the signal comes through the event loop
        // Resuming only after the wait keeps the paused press from landing after resume and
        // counting.
        center.resume();
        portal.activate("values.globalShowWindow");
        // Window reaching 2 shows that presses act again, and history still at 1 shows that the
        // stray id, the foreign session and the paused press all did nothing.
        QTRY_COMPARE(window, 2);
        QCOMPARE(history, 1);
        // The portal records under errors any protocol misuse it saw, and the message prints them
        // when there are any.
        QVERIFY2(portal.log()["errors"].toArray().isEmpty(),
                 qPrintable(QJsonDocument(portal.log()["errors"].toArray()).toJson()));
    }

    // Re-registering an id with another key opens a second session, binds the new trigger there
    // and closes the first one.
    void aChangedShortcutIsBoundInANewSession()
    {
        FakePortal portal;
        QVERIFY(portal.started);
        HotKeyCenter center(std::make_unique<GlobalShortcutsPortal>(QDBusConnection::sessionBus()));
        int history = 0;
        center.registerHotKey(
            HotKey::hotKeyWithIdentifier("values.globalPasteHistory", QKeySequence(ctrlShiftV), [&] { ++history; }));
        QTRY_COMPARE(portal.calls("BindShortcuts").size(), 1);
        const QString first = portal.session("CreateSession", 0);

        center.registerHotKey(
            HotKey::hotKeyWithIdentifier("values.globalPasteHistory", QKeySequence(superF5), [&] { ++history; }));
        QTRY_COMPARE(portal.calls("BindShortcuts").size(), 2);
        QVERIFY(portal.session("BindShortcuts", 1) != first);
        QCOMPARE(portal.bound(1, "values.globalPasteHistory", "preferred_trigger"), "LOGO+F5");
        // Exactly one Close so far, and it is for the first session.
        QCOMPARE(portal.calls("Close").size(), 1);
        QCOMPARE(portal.session("Close", 0), first);

        // A press in the closed session is not the new shortcut's.
        portal.control("ActivateOn", {QVariant::fromValue(QDBusObjectPath(first)), "values.globalPasteHistory"});
        // Only the press in the current session counts, so history reaching 1 comes from it alone.
        portal.activate("values.globalPasteHistory");
        QTRY_COMPARE(history, 1);
        // Waiting a little longer shows that the old session's press does not arrive late and
        // count.
        QTest::qWait(100);
        QCOMPARE(history, 1);

        // With no shortcut left, no session stays open.
        center.unregisterHotKey(center.hotKeyWithIdentifier("values.globalPasteHistory"));
        // Two Closes and still only two CreateSessions: unregistering the last key opened no new
        // session.
        QTRY_COMPARE(portal.calls("Close").size(), 2);
        QCOMPARE(portal.calls("CreateSession").size(), 2);
        QVERIFY(portal.log()["errors"].toArray().isEmpty());
    }

    // A portal that refuses is reported, not taken for bound; once it binds,
    // the refusal is over.
    void aRefusalIsReportedUntilThePortalBinds()
    {
        FakePortal portal;
        QVERIFY(portal.started);
        // From here the portal turns down session creation with this message.
        portal.control("RefuseSessions", {"Unable to open /proc/1234/root"});
        HotKeyCenter center(std::make_unique<GlobalShortcutsPortal>(QDBusConnection::sessionBus()));
        QSignalSpy refused(&center, &HotKeyCenter::desktopRefused);
        QSignalSpy changed(&center, &HotKeyCenter::registrationChanged);
        center.registerHotKey(HotKey::hotKeyWithIdentifier("values.globalPasteHistory", QKeySequence(ctrlShiftV), [] {}));
        // The refusal is signalled once, its text carries the portal's message, and
        // desktopRefusal() keeps the same text.
        QTRY_COMPARE(refused.size(), 1);
        QVERIFY2(refused.at(0).at(0).toString().contains("Unable to open /proc/1234/root"),
                 qPrintable(refused.at(0).at(0).toString()));
        QCOMPARE(center.desktopRefusal(), refused.at(0).at(0).toString());
        // registrationChanged carries the id of the refused hot key.
        QVERIFY(changed.contains(QVariantList{"values.globalPasteHistory"}));

        // After this call the portal stops refusing, as the bind that follows shows.
        portal.control("RefuseSessions", {""});
        // A new registration makes a new attempt. Its success clears desktopRefusal, the one
        // BindShortcuts is this attempt's, and no second refusal is signalled.
        center.registerHotKey(HotKey::hotKeyWithIdentifier("values.globalPasteHistory", QKeySequence(superF5), [] {}));
        QTRY_VERIFY(center.desktopRefusal().isEmpty());
        QCOMPARE(portal.calls("BindShortcuts").size(), 1);
        QCOMPARE(refused.size(), 1);
    }
};

QTEST_MAIN(PortalShortcutsTest)
#include "portal_shortcuts_test.moc"
