/*
 * Tests the General pane of the preferences window and how the application delegate opens and
 * closes that window. Most tests build a fresh Model, optionally seeded with a JSON object of
 * settings, and a PreferencesWindowController over model.tm. They act through the pane's widgets
 * by clicks, keys or emitted signals, then check widget states, stored settings, the settings
 * file, and the notifications and activation policies that Model::record collected.
 * ActivationPolicy::shared() outlives every test, so init resets it before each one. Data-driven
 * tests pair a _data slot that adds rows with a slot that fetches those columns by name.
 */
#include "support/SettingsModel.h"

#include "platform/ActivationPolicy.h"
#include "platform/LoginItem.h"
#include "platform/MessageBoxAlerts.h"
#include "preferences/PreferencesGeneralViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "shell/AppDelegate.h"
#include "windows/CopyWindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {
// SettingsModel plus an event log, so a test can compare the exact order of posted notifications
// and activation-policy changes against one list.
struct Model : SettingsModel {
    using SettingsModel::SettingsModel;

    // What happened, in order: posted notification names and activation policies.
    QStringList events;
    // Call this before the action under test, because only events posted after the observers are
    // added reach events. Each observed name is appended as itself; a policy change is appended as
    // "accessory" or "regular", so both kinds interleave in one list in the order they happened.
    void record(const QStringList& names)
    {
        for (const QString& name : names) {
            // The lambda captures name by value, so each observer appends its own name after the
            // loop variable is gone.
            center.addObserver(name, [this, name](const Notification&) { events.append(name); });
        }
        // context is the receiver, so Qt drops this connection when the Model is destroyed.
        // Without it, a later test's policy change would call into a dead Model's events.
        QObject::connect(&ActivationPolicy::shared(), &ActivationPolicy::policyChanged, &context,
                         [this](ActivationPolicy::Policy policy) {
                             events.append(policy == ActivationPolicy::Policy::Accessory ? "accessory" : "regular");
                         });
    }
    // Declared after events, so it is destroyed first and the policy connection is gone before the
    // list it appends to.
    QObject context;
};

// The autostart entry the login tests expect, under the model's own home folder, so each Model
// starts without one.
QString autostartPath(const Model& model)
{
    return model.home.dir.filePath("config/autostart/app.quillo.Tests.desktop");
}
} // namespace

// Qt Test runs each private slot as a test, calling init before each one.
class PreferencesTest : public QObject {
    Q_OBJECT
private slots:
    // The shared policy keeps whatever the previous test set. Starting from Regular means the
    // first hiding click in a test changes it and records "accessory".
    void init() { ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular); }

    // The tray icon is turned on (and shown) before the taskbar entry goes, and
    // cannot be turned off while it is gone: the program would be out of reach.
    void hidingTheTaskbarEntryForcesTheTrayIconOn()
    {
        Model model;
        // Recorded before the window exists, so the list holds only what the clicks below cause.
        model.record({model.g.setupMenulet, model.g.removeMenulet});
        PreferencesWindowController window(model.tm);
        window.show();
        PreferencesGeneralViewController* pane = window.viewController()->general();
        QVERIFY(!pane->useMenulet->isChecked());
        QVERIFY(pane->useMenulet->isEnabled());

        pane->hideDockIcon->click();
        // The tray icon is set up before the policy turns to accessory; the reverse order would
        // leave a moment with neither taskbar entry nor tray icon.
        QCOMPARE(model.events, QStringList({model.g.setupMenulet, "accessory"}));
        QVERIFY(pane->useMenulet->isChecked());
        QVERIFY(!pane->useMenulet->isEnabled());
        QVERIFY(model.tm.settingIsOn(model.g.useMenulet));
        QVERIFY(model.tm.settingIsOn(model.g.useHideAppIcon));

        pane->hideDockIcon->click();
        QCOMPARE(model.events.last(), "regular");
        QVERIFY(pane->useMenulet->isEnabled());
        QVERIFY(pane->useMenulet->isChecked()); // the icon stays
        QVERIFY(!model.tm.settingIsOn(model.g.useHideAppIcon));
    }

    // On by default; turning it off gives the clipboard manager's role up at once
    // and is a setting of the file.
    void keepingTheClipboardIsACheckBox()
    {
        Model model;
        PreferencesWindowController window(model.tm);
        window.show();
        QCheckBox* box = window.viewController()->general()->keepClipboard;
        QCOMPARE(box->text(), "Keep the clipboard when the program that copied quits");
        QVERIFY(box->isChecked());
        QVERIFY(model.keeper.keeping);

        box->click();
        QVERIFY(!model.keeper.keeping);
        QVERIFY(model.tm.saveSettings());
        // The key is read back from the saved file, and the value is the integer 0, not false.
        QCOMPARE(model.savedSettings().value("SnapsoUserDefaultsKeepClipboard"), 0);
        window.hide();
        window.show();
        QVERIFY(!box->isChecked());
    }

    // The limits are off by default; each choice is a setting at once, and a
    // number of days written by hand shows as itself.
    void historyLimitsAreSettings()
    {
        // 45 days is not one of the combo box's choices, yet it must show as "for 45 days" rather
        // than fall back to another entry.
        Model model(QJsonObject{{"QuilloKeepCopiesDays", 45}});
        PreferencesWindowController window(model.tm);
        window.show();
        PreferencesGeneralViewController* pane = window.viewController()->general();
        QCOMPARE(pane->keepFor->currentText(), "for 45 days");
        QVERIFY(!pane->limitCount->isChecked());
        QVERIFY(!pane->maxCopies->isEnabled());

        const int week = pane->keepFor->findText("for 1 week");
        pane->keepFor->setCurrentIndex(week);
        // QComboBox emits activated only on a user's choice, not on setCurrentIndex, so the test
        // emits it by hand to reach the pane's handler.
        emit pane->keepFor->activated(week);
        pane->limitCount->click();
        QVERIFY(pane->maxCopies->isEnabled());
        // "for 1 week" is stored as 7 days.
        QCOMPARE(model.tm.integerValue(model.g.keepDays), 7);
        // Turning the count limit on stores 10000 before any number is entered.
        QCOMPARE(model.tm.integerValue(model.g.maxCopies), 10000);
        pane->maxCopies->setValue(250);
        // setValue does not emit editingFinished, and the pane stores the count only on that
        // signal, so it is emitted by hand.
        emit pane->maxCopies->editingFinished();
        QCOMPARE(model.tm.integerValue(model.g.maxCopies), 250);

        // Index 0 is the no-limit choice, stored as 0 days; the second limitCount click turns the
        // count limit off, stored as 0.
        pane->keepFor->setCurrentIndex(0);
        emit pane->keepFor->activated(0);
        pane->limitCount->click();
        QCOMPARE(model.tm.integerValue(model.g.keepDays), 0);
        QCOMPARE(model.tm.integerValue(model.g.maxCopies), 0);
    }

    // Hiding the taskbar entry with the tray icon on already posts nothing new.
    void hidingTheTaskbarEntryWithTheTrayIconOn()
    {
        Model model(QJsonObject{{"SnapsoUserDefaultsUseMenulet", 1}});
        model.record({model.g.setupMenulet, model.g.removeMenulet});
        // Running the event loop once delivers the setupMenulet that the stored tray setting
        // causes at start. Clearing events afterwards leaves only what the click posts.
        QTest::qWait(0); // the launch's own setupMenulet
        model.events.clear();
        PreferencesWindowController window(model.tm);
        window.show();
        window.viewController()->general()->hideDockIcon->click();
        QCOMPARE(model.events, QStringList({"accessory"}));
    }

    // A settings file edited by hand that hides the taskbar entry and the tray
    // icon would leave Quillo out of reach: the icon shows all the same.
    void startingFromTheTrayOnlyShowsTheTrayIcon()
    {
        // Built without launching, so the settings file written below is the one the launch reads.
        FakeModel model;
        QDir().mkpath(model.home.dataFolder());
        QFile file(model.home.settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Taskbar entry hidden and tray icon off: the combination the launch must override.
        file.write(R"({"SnapsoUserDefaultsUseHideAppIcon": 1, "SnapsoUserDefaultsUseMenulet": 0})");
        file.close();
        int shown = 0;
        model.center.addObserver(model.g.setupMenulet, [&shown](const Notification&) { ++shown; });
        model.tm.launch();
        // QTRY_COMPARE keeps processing events until the count is 1. A second setupMenulet before
        // the check would fail it.
        QTRY_COMPARE(shown, 1);
    }

    void showingThePaneLoadsTheSettings_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QList<bool>>("checked"); // the four boxes in order
        QTest::addColumn<bool>("menuletEnabled");
        // Columns in order: notifications, large font, tray icon, hide taskbar entry, then whether
        // the tray box may still be changed.
        QTest::newRow("defaults") << QJsonObject() << QList<bool>{false, false, false, false} << true;
        QTest::newRow("all on") << QJsonObject{{"SnapsoUserDefaultsUseNotification", 1},
                                               {"SnapsoUserDefaultsUseLargeFont", 1},
                                               {"SnapsoUserDefaultsUseMenulet", 1},
                                               {"SnapsoUserDefaultsUseHideAppIcon", 1}}
                                << QList<bool>{true, true, true, true} << false;
        // A file edited by hand: the tray icon shows as on while it cannot be off.
        QTest::newRow("tray only, icon off")
            << QJsonObject{{"SnapsoUserDefaultsUseHideAppIcon", 1}} << QList<bool>{false, false, true, true} << false;
        // Values other than the integer 1 (here 2, the string "1" and JSON true) all show
        // unchecked.
        QTest::newRow("not the integer 1") << QJsonObject{{"SnapsoUserDefaultsUseNotification", 2},
                                                          {"SnapsoUserDefaultsUseLargeFont", "1"},
                                                          {"SnapsoUserDefaultsUseMenulet", true}}
                                           << QList<bool>{false, false, false, false} << true;
    }
    void showingThePaneLoadsTheSettings()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QList<bool>, checked);
        QFETCH(bool, menuletEnabled);
        Model model(settings);
        PreferencesWindowController window(model.tm);
        window.show();
        PreferencesGeneralViewController* pane = window.viewController()->general();
        // Same order as the checked column.
        const QList<bool> shown = {pane->useNotification->isChecked(), pane->useLargeFont->isChecked(),
                                   pane->useMenulet->isChecked(), pane->hideDockIcon->isChecked()};
        QCOMPARE(shown, checked);
        QCOMPARE(pane->useMenulet->isEnabled(), menuletEnabled);
    }

    void boxesPostWhatTheWindowsFollow_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("onEvents");
        QTest::addColumn<QStringList>("offEvents");
        const Variables& g = Variables::shared();
        // Large font posts reloadCopyTable both ways; notifications post nothing of the three
        // recorded names.
        QTest::newRow("large font") << "useLargeFont" << g.useLargeFont << QStringList{g.reloadCopyTable}
                                    << QStringList{g.reloadCopyTable};
        QTest::newRow("tray icon") << "useMenulet" << g.useMenulet << QStringList{g.setupMenulet}
                                   << QStringList{g.removeMenulet};
        QTest::newRow("notifications") << "useNotification" << g.useNotification << QStringList() << QStringList();
    }
    void boxesPostWhatTheWindowsFollow()
    {
        QFETCH(QString, box);
        QFETCH(QString, key);
        QFETCH(QStringList, onEvents);
        QFETCH(QStringList, offEvents);
        Model model;
        model.record({model.g.reloadCopyTable, model.g.setupMenulet, model.g.removeMenulet});
        PreferencesWindowController window(model.tm);
        window.show();
        // The box is found by object name, so the data column must match the pane's objectName of
        // each check box.
        auto* check = window.findChild<QCheckBox*>(box);
        QVERIFY(check);
        check->click();
        QCOMPARE(model.events, onEvents);
        model.events.clear();
        check->click();
        QCOMPARE(model.events, offEvents);
        // A third click leaves the box on, so the saved value below is 1.
        check->click();
        // Closing stores every box and writes the settings file.
        window.close();
        QCOMPARE(model.savedSettings().value(key).toInt(), 1);
    }

    // The pane works from the keyboard: Space toggles, Tab goes through the boxes
    // and buttons in the order shown, and Escape closes the window, which writes
    // the settings file.
    void keyboardTogglesMovesAndCloses()
    {
        Model model;
        PreferencesWindowController window(model.tm);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        PreferencesGeneralViewController* pane = window.viewController()->general();
        pane->useNotification->setFocus();
        QTest::keyClick(pane->useNotification, Qt::Key_Space);
        QVERIFY(pane->useNotification->isChecked());
        // Space has changed the box, but the file does not yet hold 1; toInt gives 0 also when the
        // key is absent.
        QCOMPARE(model.savedSettings().value(model.g.useNotification).toInt(), 0);

        QStringList order;
        // 11 is the length of the expected list. Each pass records the focused widget before
        // pressing Tab, so the first entry is where focus started.
        for (int i = 0; i < 11; ++i) {
            order.append(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QStringList({"useNotification", "useLargeFont", "useMenulet", "hideDockIcon", "startAtLogin",
                                     "keepClipboard", "clearOnLock", "keepFor", "limitCount", "resetClipboard",
                                     "resetDatabase"}));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        // Only after Escape closed the window does the file hold 1.
        QCOMPARE(model.savedSettings().value(model.g.useNotification).toInt(), 1);
    }

    // The panes in their order; the title notification sets the title when it
    // carries a string.
    void windowTitleFollowsTheTitleNotification()
    {
        Model model;
        PreferencesWindowController window(model.tm);
        QCOMPARE(window.windowTitle(), "Preferences");
        QStringList tabs;
        // Collects every tab label in index order.
        for (int index = 0; index < window.viewController()->count(); ++index) {
            tabs.append(window.viewController()->tabText(index));
        }
        QCOMPARE(tabs, QStringList({"General", "Keywords", "Cloud Sync", "Shortcuts", "Archive"}));

        // Delivered through the event loop, hence QTRY_COMPARE.
        model.center.post(model.g.updatePreferencesWindowTitle, QString("Shortcuts"));
        QTRY_COMPARE(window.windowTitle(), "Shortcuts");
        // An integer payload and no payload must both leave the title unchanged.
        model.center.post(model.g.updatePreferencesWindowTitle, 7);
        model.center.post(model.g.updatePreferencesWindowTitle);
        // A fixed wait, because retrying until something happens cannot show that nothing
        // happened.
        QTest::qWait(50);
        QCOMPARE(window.windowTitle(), "Shortcuts");
    }

    void resetButtonsAskFirst()
    {
        Model model;
        PreferencesWindowController window(model.tm);
        window.show();
        PreferencesGeneralViewController* pane = window.viewController()->general();
        model.pasteboard.setText("on the clipboard");
        model.tm.checkBoards();
        // The clipboard is checked asynchronously; up to 30 seconds for the one copy to reach the
        // history.
        QTRY_COMPARE_WITH_TIMEOUT(model.tm.history().rowCount(), 1, 30000);
        // Snapshot of the fake clipboard's count, so a later equal count shows the Cancel path
        // wrote nothing to it.
        const int clipboardCount = model.pasteboard.count;

        // Answers are button indices in the order of the button sets below: 0 is Cancel.
        model.alerts.answer = 0; // Cancel
        pane->resetClipboardButton->click();
        pane->resetDatabaseButton->click();
        QCOMPARE(model.alerts.messages,
                 QStringList({"Are you sure to reset system clipboard?",
                              "After reset, current clipboard content will be erased and can not be restored.",
                              "Are you sure to reset database?",
                              "After reset, all copies on this device will be erased. If cloud sync is turned on, "
                              "online copies will be erased too."}));
        // Two confirmations, one per button, each offering Cancel then Reset.
        QCOMPARE(model.alerts.buttonSets, QList<QStringList>(2, {"Cancel", "Reset"}));
        QCOMPARE(model.pasteboard.count, clipboardCount);
        QVERIFY(!model.pasteboard.isEmpty());
        QCOMPARE(model.tm.history().rowCount(), 1);

        // Index 1 is Reset; both resets now proceed without further questions.
        model.alerts.answer = 1; // Reset
        pane->resetClipboardButton->click();
        pane->resetDatabaseButton->click();
        QVERIFY(model.pasteboard.isEmpty());
        QVERIFY(model.tm.history().isEmpty());
    }

    // The confirmations as the user sees them: Escape is Cancel.
    void confirmationsTakeEscapeAsCancel_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Reset Clipboard…") << "resetClipboard";
        QTest::newRow("Reset Database…") << "resetDatabase";
    }
    void confirmationsTakeEscapeAsCancel()
    {
        QFETCH(QString, button);
        Model model;
        // Real message boxes instead of the model's scripted answers, so Escape goes through
        // QMessageBox itself.
        MessageBoxAlerts alerts;
        model.tm.alerts = &alerts;
        model.pasteboard.setText("kept on the clipboard");
        model.tm.checkBoards();
        // Waits until the copy is stored, so the count below is not read mid-write.
        QVERIFY(model.tm.waitUntilIdle(10000));
        // Counts stored digests, treating an empty result as zero.
        auto stored = [&] { return model.tm.managedObjectContext().allDigests().value_or(QStringList()).size(); };
        QCOMPARE(stored(), 1);
        const int clipboardCount = model.pasteboard.count;
        PreferencesWindowController window(model.tm);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QString asked;
        bool closedByEscape = false;
        // click() does not return while the modal box runs its own event loop, so this timer,
        // firing inside that loop, is the only way to act on the box.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            // The empty check makes the timer handle only the first box it sees.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && asked.isEmpty()) {
                asked = box->text();
                QTest::keyClick(box, Qt::Key_Escape);
                closedByEscape = !box->isVisible();
                // Ends the modal loop even when Escape did not, so click() returns and the asserts
                // below can report the failure.
                box->done(-1); // a box that ignored Escape goes, so the test goes on
            }
        });
        poll.start(20);
        window.viewController()->general()->findChild<QPushButton*>(button)->click();
        // Checked after click() returns, when the box is gone.
        QVERIFY(asked.startsWith("Are you sure to reset"));
        QVERIFY(closedByEscape);
        QCOMPARE(model.pasteboard.count, clipboardCount);
        QVERIFY(model.tm.waitUntilIdle(10000));
        // Still one stored copy after the database reset was cancelled.
        QCOMPARE(stored(), 1);
    }

    // Starting at login is the autostart entry: the box shows whether it is there.
    void startAtLoginWritesAndRemovesTheAutostartEntry()
    {
        Model model;
        PreferencesWindowController window(model.tm);
        window.show();
        QCheckBox* box = window.viewController()->general()->startAtLogin;
        QVERIFY(!box->isChecked());

        box->click();
        QVERIFY(box->isChecked());
        QFile entry(autostartPath(model));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        entry.close();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        // The Exec line must match execArgument of this test binary's own path exactly.
        QVERIFY(text.contains("\nExec=" + LoginItem::execArgument(QCoreApplication::applicationFilePath()) + "\n"));

        box->click();
        QVERIFY(!box->isChecked());
        QVERIFY(!QFileInfo::exists(autostartPath(model)));

        // An entry made elsewhere shows at the next showing.
        LoginItem().setEnabled(true);
        window.hide();
        window.show();
        QVERIFY(box->isChecked());
        // The entry written outside the pane raises no alert.
        QVERIFY(model.alerts.messages.isEmpty());
    }

    void startAtLoginThatCannotBeWrittenIsSaid()
    {
        Model model;
        // A file where the autostart folder belongs.
        QDir().mkpath(model.home.dir.filePath("config"));
        QFile blocker(model.home.dir.filePath("config/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferencesWindowController window(model.tm);
        window.show();
        QCheckBox* box = window.viewController()->general()->startAtLogin;
        box->click();
        QVERIFY(!box->isChecked());
        // The failure leaves the box unchecked and gives exactly two messages, the second naming
        // the autostart folder.
        QCOMPARE(model.alerts.messages.size(), 2);
        QVERIFY(model.alerts.messages.at(1).contains("autostart"));
    }

    // Texts made from a name: the window title of each tab, and the program as
    // the autostart entry's Exec argument.
    void texts_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Rows with rule "title" go to titleForTab, rows with "exec" to execArgument. The general
        // and archive tabs take the window's own title "Preferences".
        QTest::newRow("general tab") << "title"
                                     << "general"
                                     << "Preferences";
        QTest::newRow("keywords tab") << "title"
                                      << "keywords"
                                      << "Keywords";
        QTest::newRow("cloud sync tab") << "title"
                                        << "cloudsync"
                                        << "Cloud Sync";
        QTest::newRow("shortcuts tab") << "title"
                                       << "shortcuts"
                                       << "Shortcuts";
        QTest::newRow("archive tab") << "title"
                                     << "archive"
                                     << "Preferences";
        // The program path is always wrapped in double quotes, blanks included.
        QTest::newRow("plain path") << "exec"
                                    << "/usr/bin/quillo"
                                    << "\"/usr/bin/quillo\"";
        QTest::newRow("blank") << "exec"
                               << "/opt/my apps/quillo"
                               << "\"/opt/my apps/quillo\"";
        // In the file, each of the quote, backtick and dollar gets two backslashes before it; the
        // C++ literal doubles each once more.
        QTest::newRow("reserved") << "exec"
                                  << "/a\"b`c$d"
                                  << "\"/a\\\\\"b\\\\`c\\\\$d\"";
        QTest::newRow("backslash") << "exec"
                                   << "/a\\b"
                                   << "\"/a\\\\\\\\b\"";
        // A percent sign is doubled.
        QTest::newRow("field code") << "exec"
                                    << "/a%fb"
                                    << "\"/a%%fb\"";
        // A newline becomes backslash n.
        QTest::newRow("newline") << "exec"
                                 << "/a\nb"
                                 << "\"/a\\nb\"";
    }
    void texts()
    {
        QFETCH(QString, rule);
        QFETCH(QString, name);
        QFETCH(QString, text);
        // One comparison serves both rules, picked by the rule column.
        QCOMPARE(rule == "title" ? PreferencesViewController::titleForTab(name) : LoginItem::execArgument(name), text);
    }

    // Hiding the taskbar entry applies at the next request for the main window:
    // an open one stays open; once closed, a second start does not bring it.
    void hidingTheTaskbarEntryAppliesAtTheNextRequest()
    {
        Model model;
        AppDelegate delegate(model.tm);
        // Launch opens the main window asynchronously, hence QTRY_VERIFY.
        delegate.applicationDidFinishLaunching();
        CopyWindowController* main = delegate.copyWindow();
        QTRY_VERIFY(main->isVisible());
        model.center.post(model.g.showPreferences);
        QTRY_VERIFY(delegate.preferencesWindow() && delegate.preferencesWindow()->isVisible());
        delegate.preferencesWindow()->viewController()->general()->hideDockIcon->click();
        // Gives the policy change time to act: an already open main window must stay visible.
        QTest::qWait(100);
        QVERIFY(main->isVisible());
        main->close();
        // A second start returns false and must not bring back the closed main window, checked
        // after a wait.
        QVERIFY(!delegate.applicationShouldHandleReopen());
        QTest::qWait(100);
        QVERIFY(!main->isVisible());
    }

    // The tray's "Preferences" opens the window; Ctrl+W closes it, not the main
    // window behind it.
    void preferencesOpenFromTheNotificationAndCloseWithCtrlW()
    {
        Model model;
        AppDelegate delegate(model.tm);
        delegate.applicationDidFinishLaunching();
        QTRY_VERIFY(delegate.copyWindow()->isVisible());
        // The preferences window is made only on the first request.
        QVERIFY(!delegate.preferencesWindow());
        model.center.post(model.g.showPreferences);
        QTRY_VERIFY(delegate.preferencesWindow() && delegate.preferencesWindow()->isVisible());
        PreferencesWindowController* window = delegate.preferencesWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Ctrl+W (the offscreen platform knows no standard keys: the action's slot).
        delegate.closeWindows();
        QVERIFY(!window->isVisible());
        // Only the preferences window closes; the main window behind it stays.
        QVERIFY(delegate.copyWindow()->isVisible());
        model.center.post(model.g.showPreferences);
        QTRY_VERIFY(window->isVisible());
        // A second request shows the same object again rather than building a new one.
        QCOMPARE(delegate.preferencesWindow(), window); // kept, not made again
    }
};

// Builds the application object Qt Test needs for widgets, then runs every private slot of
// PreferencesTest.
QTEST_MAIN(PreferencesTest)
#include "preferences_test.moc"
