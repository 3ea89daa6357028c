// The global hot keys as the application binds them: HotKeyCenter over a key
// grabber that stands in for the X server, the shortcuts in a shortcuts.conf of
// a private folder, and the paste history popup they open.

#include "support/ConsoleCapture.h"
#include "support/FakeGrabber.h"
#include "support/FakeModel.h"

#include "platform/HotKeyCenter.h"
#include "platform/UserDefaultsController.h"
#include "shell/AppDelegate.h"
#include "windows/CopyWindowController.h"
#include "windows/MenuletController.h"
#include "windows/PasteHistoryWindowController.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QKeyCombination ctrlShiftV(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V);
const QKeyCombination ctrlShiftC(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C);
const QKeyCombination ctrlAltH(Qt::ControlModifier | Qt::AltModifier, Qt::Key_H);

// Test fixture that writes a settings file and a shortcuts.conf into home in its constructor body,
// which runs after every member below is built, so both files exist before launch() but after the
// delegate is constructed. Failed opens are ignored, so a missing folder would surface later as
// absent shortcuts rather than here.
struct Desktop : FakeModel {
    explicit Desktop(
        const QByteArray& shortcuts = "[values]\nglobalShowWindow=Ctrl+Shift+C\nglobalPasteHistory=Ctrl+Shift+V\n",
        int hideAppIcon = 0)
    {
        // The data folder must exist first, or opening the settings file for writing fails and
        // nothing is written.
        QDir().mkpath(home.dataFolder());
        QFile settings(home.settingsPath());
        if (settings.open(QIODevice::WriteOnly)) {
            // hideAppIcon defaults to 0; the tray test passes 1 to run the program from the tray,
            // and the menulet setting is always on.
            settings.write(QJsonDocument(QJsonObject{{"SnapsoUserDefaultsUseHideAppIcon", hideAppIcon},
                                                     {"SnapsoUserDefaultsUseMenulet", 1}})
                               .toJson());
        }
        QFile file(conf);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(shortcuts);
        }
        // Some other program is frontmost by default, so the paste history key opens the popup
        // unless a test changes this.
        workspace.frontmost = FrontmostApplication{"org.example.Editor", "Editor"};
    }
    void launch()
    {
        delegate.applicationDidFinishLaunching();
        // Lets work queued during launch run before a test inspects the grabber or windows.
        QCoreApplication::processEvents();
    }
    QWidget* popup() const { return delegate.historyWindow(); }
    // False both when no popup has been created yet and when it exists but is hidden.
    bool popupShown() const { return popup() && popup()->isVisible(); }

    // Declared before defaults because members are initialised in declaration order and defaults
    // reads this path.
    const QString conf = home.dir.filePath("shortcuts.conf");
    // Kept as a raw pointer for inspection while center owns it through the unique_ptr, so it
    // stays valid for the fixture's lifetime.
    FakeGrabber* grabber = new FakeGrabber;
    HotKeyCenter center{std::unique_ptr<KeyGrabber>(grabber)};
    UserDefaultsController defaults{conf};
    // Declared last so center and defaults are already built when the delegate receives them.
    AppDelegate delegate{tm, &center, defaults};
};
} // namespace

class HotKeyBindingTest : public QObject {
    Q_OBJECT
private slots:
    // Exercises HotKeyCenter alone: one hot key per identifier, one identifier per combination,
    // and release of keys that are replaced or unregistered.
    void centerKeepsOneHotKeyPerIdentifierAndCombination()
    {
        auto* grabber = new FakeGrabber;
        HotKeyCenter center{std::unique_ptr<KeyGrabber>(grabber)};
        int first = 0;
        int second = 0;
        const auto one = HotKey::hotKeyWithIdentifier("one", QKeySequence(ctrlShiftV), [&] { ++first; });
        QCOMPARE(center.registerHotKey(one), HotKeyCenter::Registration::Registered);
        QCOMPARE(center.hotKeyWithIdentifier("one"), one);
        // The same combination under another identifier is refused.
        const auto clash = HotKey::hotKeyWithIdentifier("two", QKeySequence(ctrlShiftV), [&] { ++second; });
        // The clash is refused outright, so nothing is stored under "two" and second is never
        // incremented.
        QCOMPARE(center.registerHotKey(clash), HotKeyCenter::Registration::HeldByAnotherHotKey);
        QVERIFY(!center.hotKeyWithIdentifier("two"));
        // Registering under the same identifier replaces, and releases the old key.
        const auto replaced = HotKey::hotKeyWithIdentifier("one", QKeySequence(ctrlAltH), [&] { ++second; });
        QCOMPARE(center.registerHotKey(replaced), HotKeyCenter::Registration::Registered);
        // Only Ctrl+Alt+H remains grabbed, which shows that Ctrl+Shift+V was released when "one"
        // was replaced.
        QCOMPARE(grabber->grabbed, QList<QKeyCombination>({ctrlAltH}));
        grabber->press(ctrlAltH);
        QCOMPARE(second, 1);
        // Unregistering a hot key that was replaced leaves the new one alone.
        center.unregisterHotKey(one);
        QCOMPARE(center.hotKeyWithIdentifier("one"), replaced);
        // A null hot key is accepted and changes nothing.
        center.unregisterHotKey(nullptr);
        center.unregisterHotKey(replaced);
        QVERIFY(grabber->grabbed.isEmpty());
        // The first callback never ran, since Ctrl+Shift+V was released before any press.
        QCOMPARE(first, 0);
        // Only the first combination of a sequence is a global key.
        const auto chord = HotKey::hotKeyWithIdentifier("three", QKeySequence("Ctrl+K, Ctrl+V"), [] {});
        // From "Ctrl+K, Ctrl+V" only Ctrl+K is kept as the key combination.
        QCOMPARE(chord->keyCombo, QKeyCombination(Qt::ControlModifier, Qt::Key_K));
        // An empty sequence yields no hot key at all.
        QVERIFY(!HotKey::hotKeyWithIdentifier("none", QKeySequence(), [] {}));
    }

    void startUpBindsTheStoredShortcuts()
    {
        Desktop desktop;
        // Nothing is grabbed until launch, even though shortcuts.conf already exists.
        QVERIFY(desktop.grabber->grabbed.isEmpty());
        desktop.launch();
        QCOMPARE(desktop.grabber->grabbed.size(), 2);
        QVERIFY(desktop.grabber->grabbed.contains(ctrlShiftC) && desktop.grabber->grabbed.contains(ctrlShiftV));
    }

    void everyChangeRebindsAndClearingUnbinds()
    {
        Desktop desktop;
        desktop.launch();
        const Variables& g = Variables::shared();
        // Changing the stored shortcut rebinds at once: Ctrl+Shift+V is released and Ctrl+Alt+H is
        // appended after Ctrl+Shift+C.
        desktop.defaults.setShortcut(g.globalKeyPasteHistory, QKeySequence(ctrlAltH));
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlShiftC, ctrlAltH}));
        // The released combination no longer reaches the application.
        desktop.grabber->press(ctrlShiftV);
        QVERIFY(!desktop.popupShown());
        desktop.grabber->press(ctrlAltH);
        // QTRY_VERIFY because the popup may become visible only after queued events run.
        QTRY_VERIFY(desktop.popupShown());

        // An empty sequence clears the binding and releases the key without registering anything
        // in its place.
        desktop.defaults.setShortcut(g.globalKeyPasteHistory, QKeySequence());
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlShiftC}));
        QVERIFY(!desktop.center.hotKeyWithIdentifier(g.globalKeyPasteHistory));
        // Recorded again: bound again, without a restart.
        desktop.defaults.setShortcut(g.globalKeyPasteHistory, QKeySequence(ctrlShiftV));
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlShiftC, ctrlShiftV}));
    }

    // A shortcut that cannot be bound is said to the user, not dropped silently.
    void unavailableShortcutIsReported_data()
    {
        QTest::addColumn<QByteArray>("shortcuts");
        QTest::addColumn<bool>("heldElsewhere");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("reason");
        // The grabber is told another program holds Ctrl+Shift+V, so grabbing it fails at launch.
        QTest::newRow("another program") << QByteArray("[values]\nglobalPasteHistory=Ctrl+Shift+V\n") << true
                                         << "Ctrl+Shift+V"
                                         << "another program holds it";
        // Both shortcuts share one key; only paste history is reported, so the main window binding
        // keeps it.
        QTest::newRow("both the same") << QByteArray(
            "[values]\nglobalShowWindow=Ctrl+Shift+V\nglobalPasteHistory=Ctrl+Shift+V\n")
                                       << false << "Ctrl+Shift+V"
                                       << "Quillo's other shortcut is the same";
        // A key without Ctrl, Alt or Super would be taken from every program.
        const QString everyProgram = "from every program";
        QTest::newRow("letter") << QByteArray("[values]\nglobalPasteHistory=A\n") << false << "A" << everyProgram;
        QTest::newRow("Space") << QByteArray("[values]\nglobalPasteHistory=Space\n") << false << "Space"
                               << everyProgram;
        QTest::newRow("Shift+letter") << QByteArray("[values]\nglobalPasteHistory=Shift+V\n") << false << "Shift+V"
                                      << everyProgram;
        // Text that does not parse as a key combination is reported with its raw form.
        QTest::newRow("not a key") << QByteArray("[values]\nglobalPasteHistory=Ctrl+Frobnicate\n") << false
                                   << "Ctrl+Frobnicate"
                                   << "it is not a key combination";
    }
    void unavailableShortcutIsReported()
    {
        QFETCH(QByteArray, shortcuts);
        QFETCH(bool, heldElsewhere);
        QFETCH(QString, keys);
        QFETCH(QString, reason);
        // Only the paste history shortcut is ever unusable in these rows, which is why exactly one
        // report is expected.
        Desktop desktop(shortcuts);
        if (heldElsewhere) {
            desktop.grabber->heldElsewhere.append(ctrlShiftV);
        }
        // The spy and console capture are set up before launch so that the reports made at start
        // are caught.
        QSignalSpy unavailable(&desktop.delegate, &AppDelegate::hotKeyUnavailable);
        ConsoleCapture console;
        desktop.launch();
        const QString pasteHistory = Variables::shared().globalKeyPasteHistory;
        QCOMPARE(unavailable.size(), 1);
        QCOMPARE(unavailable.first().at(0).toString(), pasteHistory);
        QVERIFY(!desktop.center.hotKeyWithIdentifier(pasteHistory));
        const QString said = console.text();
        // The console line has the form "failed to register the shortcut <keys> for <identifier>:
        // <reason>".
        QVERIFY2(said.contains("failed to register the shortcut " + keys + " for " + pasteHistory + ": ")
                     && said.contains(reason),
                 qPrintable(said));
        // Exactly one notification is delivered: its first part names the keys and its second part
        // gives the reason.
        QCOMPARE(desktop.notifier.delivered.size(), 1);
        QVERIFY(desktop.notifier.delivered.first().first.contains(keys));
        QVERIFY2(desktop.notifier.delivered.first().second.contains(reason),
                 qPrintable(desktop.notifier.delivered.first().second));
    }

    // A plain key stored while the program runs is refused as at start.
    void plainKeyStoredLaterIsRefused()
    {
        Desktop desktop;
        desktop.launch();
        const QString pasteHistory = Variables::shared().globalKeyPasteHistory;
        // A bare B has no Ctrl, Alt or Super, so it falls under the same rule as at start.
        desktop.defaults.setShortcut(pasteHistory, QKeySequence(Qt::Key_B));
        // Ctrl+Shift+V was still released, and B was not grabbed in its place.
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlShiftC}));
        // The center keeps why the identifier was refused, queryable after the fact.
        QCOMPARE(desktop.center.refusal(pasteHistory), HotKeyCenter::Registration::NotUsable);
        QCOMPARE(desktop.notifier.delivered.size(), 1);
    }

    void pasteHistoryKeyOpensThePopupOverOtherProgramsOnly()
    {
        Desktop desktop;
        desktop.launch();
        // With this program itself frontmost, the key press is ignored and no popup appears.
        desktop.workspace.frontmost = FrontmostApplication{QGuiApplication::desktopFileName(), "Quillo"};
        desktop.grabber->press(ctrlShiftV);
        QVERIFY(!desktop.popupShown());
        // With no frontmost application known, the popup opens.
        desktop.workspace.frontmost = std::nullopt;
        desktop.grabber->press(ctrlShiftV);
        QVERIFY(desktop.popupShown());
        // Pressed again while open: the same popup stays.
        QWidget* popup = desktop.popup();
        desktop.grabber->press(ctrlShiftV);
        // A second press reuses the open popup rather than creating another.
        QCOMPARE(desktop.popup(), popup);
        QVERIFY(popup->isVisible());
        // Escape in the popup closes it.
        QTest::keyClick(popup->focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!popup->isVisible());
    }

    void mainWindowKeyHidesThePopup()
    {
        Desktop desktop;
        desktop.launch();
        desktop.grabber->press(ctrlShiftV);
        QVERIFY(desktop.popupShown());
        // The main window key hides the popup and then shows the copy window.
        desktop.grabber->press(ctrlShiftC);
        QTRY_VERIFY(!desktop.popupShown());
        QTRY_VERIFY(desktop.delegate.copyWindow()->isVisible());
    }

    void trayOpensTheMiniHistoryWhileRunningFromTheTray()
    {
        // No shortcuts and hideAppIcon set to 1, so the program runs from the tray and the menu is
        // the only way in.
        Desktop desktop("", 1);
        desktop.launch();
        MenuletController* menulet = desktop.delegate.copyWindow()->findChild<MenuletController*>();
        QVERIFY(menulet);
        // The status menu may be created only after launch's queued events, hence the wait.
        QTRY_VERIFY(menulet->statusMenu());
        // Fills the menu so its entries exist before they are searched.
        menulet->menuNeedsUpdate();
        QAction* entry = nullptr;
        for (QAction* action : menulet->statusMenu()->actions()) {
            if (action->text() == "Show Mini History") {
                entry = action;
            }
        }
        QVERIFY(entry);
        entry->trigger();
        QTRY_VERIFY(desktop.popupShown());
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(HotKeyBindingTest)
#include "hot_key_binding_test.moc"
