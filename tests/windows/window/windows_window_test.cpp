/*
 * Tests the main copy window, the tray menu, the previews, and the start-up and quit paths, over a
 * FakeModel with fake desktop services in private folders. Model can write a settings JSON into
 * the home folder before the test launches the model or an AppDelegate. textCopy and fileCopy make
 * history entries, and Blocker holds an operation queue busy on a semaphore so tests can see how
 * the window behaves while work is queued. copyItems and titles read menus back: copy entries are
 * the actions that carry data, and titles writes separators as "-". Most tests post on the model's
 * notification center and wait with QTRY, because reactions arrive through the event loop.
 */
#include "support/FakeModel.h"

#include "base/NotificationCenter.h"
#include "preferences/PreferencesWindowController.h"
#include "shell/AppDelegate.h"
#include "shell/CursorBlink.h"
#include "store/TaskManager.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/CopyWindowController.h"
#include "windows/MenuletController.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QWheelEvent>
#include <QtTest>

namespace {
// A model with in-memory desktop services and private folders.
struct Model : FakeModel {
    // An empty settings object writes nothing. A file that fails to open is skipped silently, so
    // that test then runs on default settings.
    explicit Model(const QJsonObject& settings = {})
    {
        if (!settings.isEmpty()) {
            QDir().mkpath(home.dataFolder());
            QFile file(home.settingsPath());
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(settings).toJson());
            }
        }
    }
};

CopyRef textCopy(const QString& text)
{
    // The counter is static, so it keeps rising across all tests in the run. Padded with zeros to
    // 32 digits, the third call gives 31 zeros followed by 3, so no two text copies share that
    // field.
    static int serial = 0;
    return std::make_shared<Copy>(Copy{text, 1700000000, "", QString("%1").arg(++serial, 32, 10, QChar('0')), ""});
}

CopyRef fileCopy(const QString& curl, const QString& url)
{
    // The shown name is the last path part of url, so an empty url gives an empty name. Every file
    // copy shares the same fourth field.
    return std::make_shared<Copy>(Copy{QFileInfo(url).fileName(), 1700000000, curl, "f1", url});
}

// Keeps a queue busy until released.
struct Blocker {
    explicit Blocker(OperationQueue& queue) : queue(queue)
    {
        // The semaphore starts at zero, so the queued operation blocks and the queue stays busy
        // until release adds a permit.
        queue.addOperation([this] { gate.acquire(); });
    }
    ~Blocker() { release(); }
    void release()
    {
        // released makes release act once, so an explicit call followed by the destructor gives
        // one permit and one wait.
        if (!released) {
            released = true;
            gate.release();
            // Waits up to 5 seconds for the queue to drain, so the test's next check sees no
            // queued work.
            queue.waitUntilAllOperationsAreFinished(5000);
        }
    }
    OperationQueue& queue;
    QSemaphore gate;
    bool released = false;
};

QList<QAction*> copyItems(QMenu* menu)
{
    QList<QAction*> items;
    for (QAction* action : menu->actions()) {
        // Only copy entries carry data (their index, as menuListsTheFirstSixteenCopiesAndTheFooter
        // checks), so separators and footer entries are skipped.
        if (action->data().isValid()) {
            items.append(action);
        }
    }
    return items;
}

QStringList titles(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts.append(action->isSeparator() ? "-" : action->text());
    }
    return texts;
}
} // namespace

class WindowsWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Only integer counts retitle the window. A string or a missing payload is ignored, 0 returns
    // to the plain title, and a qint64 works like an int.
    void titleFollowsSearchResults()
    {
        Model model;
        CopyWindowController window(model.tm);
        const Variables& g = Variables::shared();
        QCOMPARE(window.windowTitle(), QString("Snapso"));

        model.center.post(g.updateCopyWindowTitle, 3);
        QTRY_COMPARE(window.windowTitle(), QString("Snapso: 3"));
        // Not a count: nothing changes.
        model.center.post(g.updateCopyWindowTitle, QString("7"));
        model.center.post(g.updateCopyWindowTitle);
        // There is nothing to wait for, so a fixed 50 ms wait lets the ignored posts have their
        // chance before the title is compared.
        QTest::qWait(50);
        QCOMPARE(window.windowTitle(), QString("Snapso: 3"));
        model.center.post(g.updateCopyWindowTitle, 0);
        QTRY_COMPARE(window.windowTitle(), QString("Snapso"));
        model.center.post(g.updateCopyWindowTitle, qint64(12));
        QTRY_COMPARE(window.windowTitle(), QString("Snapso: 12"));
        model.center.post(g.resetCopyWindowTitle);
        QTRY_COMPARE(window.windowTitle(), QString("Snapso"));
    }

    // Each call of updateWindowCloudStatusIndicator is one tick. With nothing queued on q3 the
    // label sits at opacity 0. While work is queued, each tick shows the next of five glyphs at
    // opacity 0.75.
    void cloudGlyphCyclesWhileCloudWorkIsQueued()
    {
        Model model;
        CopyWindowController window(model.tm);
        auto* label = window.findChild<QLabel*>("statusLabel");
        QVERIFY(label);
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        QVERIFY(opacity);

        window.updateWindowCloudStatusIndicator();
        QCOMPARE(opacity->opacity(), 0.0); // nothing queued: hidden within one tick

        Blocker cloudWork(model.tm.q3);
        QStringList shown;
        for (int tick = 0; tick < 6; ++tick) {
            window.updateWindowCloudStatusIndicator();
            shown.append(label->text());
            QCOMPARE(opacity->opacity(), 0.75);
        }
        // Six ticks over five glyphs: the sixth wraps back to the first.
        QCOMPARE(shown, QStringList({"☁️", "🌥", "⛅️", "🌤", "☀️", "☁️"}));

        cloudWork.release();
        window.updateWindowCloudStatusIndicator();
        QCOMPARE(opacity->opacity(), 0.0);
    }

    // At rest nothing ticks: the glyph's timer starts with cloud work, steps
    // the glyph by itself, and stops once the work is done.
    void glyphTimerRunsOnlyWhileCloudWorkIsQueued()
    {
        Model model;
        CopyWindowController window(model.tm);
        auto* label = window.findChild<QLabel*>("statusLabel");
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        // Read before any work is queued, so the timer must not start with the window itself.
        QVERIFY(!window.isStatusTimerRunning());

        Blocker cloudWork(model.tm.q3);
        QTRY_VERIFY(window.isStatusTimerRunning());
        // The second glyph appearing with no manual tick shows that the timer steps it on its own.
        QTRY_COMPARE(label->text(), QString("🌥"));
        QCOMPARE(opacity->opacity(), 0.75);

        cloudWork.release();
        QTRY_VERIFY(!window.isStatusTimerRunning());
        QCOMPARE(opacity->opacity(), 0.0);
    }

    // The search field's cursor blinks while the user works and holds still
    // once they have stopped.
    void cursorStopsBlinkingAtRest()
    {
        // Saved because CursorBlink changes an application-wide setting that the test restores at
        // the end.
        const int desktop = QApplication::cursorFlashTime();
        QVERIFY(desktop > 0);
        QLineEdit field;
        field.show();
        {
            // With an argument of 100, the flash time drops to 0 at rest, returns to the desktop
            // value on a key press, then drops to 0 again.
            CursorBlink blink(100);
            QTRY_COMPARE(QApplication::cursorFlashTime(), 0);
            QTest::keyClick(&field, Qt::Key_A);
            QCOMPARE(QApplication::cursorFlashTime(), desktop);
            QTRY_COMPARE(QApplication::cursorFlashTime(), 0);
        }
        // Puts the desktop value back whatever CursorBlink left, so later tests in the run see it
        // unchanged.
        QApplication::setCursorFlashTime(desktop);
    }

    // The button follows the counts as they move, with no timer running.
    void resetButtonFollowsACopyBack()
    {
        // With the alert answering 1, the reset goes ahead and disables the button. copyBack
        // alone, with no status tick, must enable it again.
        Model model;
        model.alerts.answer = 1;
        model.tm.launch();
        model.pasteboard.setText("there");
        model.tm.checkBoards();
        CopyWindowController window(model.tm);
        auto* button = window.findChild<QPushButton*>("cleanClipboardButton");
        button->click();
        QVERIFY(!button->isEnabled());

        // copyBack returns true when the copy reached the pasteboard.
        QVERIFY(model.tm.copyBack(textCopy("back again")));
        QVERIFY(button->isEnabled());
    }

    void resetButtonIsEnabledOnlyWhileTheClipboardChangedSinceTheReset()
    {
        Model model;
        model.alerts.answer = 1; // "Reset"
        model.tm.launch();
        CopyWindowController window(model.tm);
        auto* button = window.findChild<QPushButton*>("cleanClipboardButton");
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Reset Clipboard"));
        // The accessible name carries a warning sign that the visible text lacks.
        QCOMPARE(button->accessibleName(), QString("⚠️ Reset Clipboard"));
        QVERIFY(!button->isEnabled());

        model.pasteboard.setText("seen");
        model.tm.checkBoards();
        // A status tick right after the change must not undo the enabled state.
        window.updateWindowCloudStatusIndicator();
        QVERIFY(button->isEnabled());

        button->click();
        QCOMPARE(model.alerts.messages.value(0), QString("Are you sure to reset system clipboard?"));
        // After the reset, the watcher's change count equals its last reset count, which is the
        // state that keeps the button disabled.
        QCOMPARE(model.tm.clipboardWatcher().changeCount(), model.tm.clipboardWatcher().lastResetCount());
        QVERIFY(!button->isEnabled());

        // A change on the clipboard that the watcher has seen enables it again.
        model.pasteboard.setText("new");
        model.tm.checkBoards();
        QTRY_VERIFY(button->isEnabled());
    }

    // The clipboard holds something when the program starts: there is something
    // to reset, although no change has been seen yet.
    void resetButtonAtStartFollowsTheClipboard_data()
    {
        QTest::addColumn<bool>("holds");
        QTest::newRow("clipboard holds a text") << true;
        QTest::newRow("clipboard empty") << false;
    }
    void resetButtonAtStartFollowsTheClipboard()
    {
        QFETCH(bool, holds);
        TestHome home;
        FakePasteboard pasteboard;
        if (holds) {
            pasteboard.setText("there before the start");
        }
        NotificationCenter center;
        // Only a pasteboard is given and the model is never launched, so the button's state must
        // come from the clipboard's content at construction.
        TaskManager tm({&pasteboard, nullptr, nullptr, nullptr}, center);
        CopyWindowController window(tm);
        auto* button = window.findChild<QPushButton*>("cleanClipboardButton");
        QVERIFY(button);
        QCOMPARE(button->isEnabled(), holds);
        window.updateWindowCloudStatusIndicator();
        // A status tick must keep that starting state.
        QCOMPARE(button->isEnabled(), holds);
    }

    // Of 20 loaded copies only the first 16 get entries, each carrying its index as data, followed
    // by a separator and three footer entries.
    void menuListsTheFirstSixteenCopiesAndTheFooter()
    {
        Model model;
        QList<CopyRef> copies;
        for (int i = 0; i < 20; ++i) {
            copies.append(textCopy(QString("copy %1").arg(i)));
        }
        model.tm.history().load(copies);
        MenuletController menulet(model.tm);
        menulet.setup();
        QVERIFY(menulet.statusMenu());
        menulet.menuNeedsUpdate();

        const QList<QAction*> items = copyItems(menulet.statusMenu());
        QCOMPARE(items.size(), 16);
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(items[i]->text(), QString("copy %1").arg(i));
            QCOMPARE(items[i]->data().toInt(), i);
        }
        // mid(16) skips the 16 copy titles, leaving only the footer.
        QCOMPARE(titles(menulet.statusMenu()).mid(16), QStringList({"-", "Pause Capture", "Clear History…", "Quit"}));

        // Rebuilt at each opening: it follows what the list shows now.
        model.tm.history().load(copies.mid(18));
        menulet.menuNeedsUpdate();
        QCOMPARE(copyItems(menulet.statusMenu()).size(), 2);

        // An empty history gives one disabled placeholder before the footer, so mid(1) skips just
        // that entry.
        model.tm.history().load({});
        menulet.menuNeedsUpdate();
        const QList<QAction*> actions = menulet.statusMenu()->actions();
        QCOMPARE(actions.first()->text(), QString("No copies collected yet..."));
        QVERIFY(!actions.first()->isEnabled());
        QCOMPARE(titles(menulet.statusMenu()).mid(1), QStringList({"-", "Pause Capture", "Clear History…", "Quit"}));

        // After remove, the tray item and the menu are both null, and a rebuild request must then
        // do nothing.
        menulet.remove();
        QVERIFY(!menulet.statusItem());
        QVERIFY(!menulet.statusMenu());
        menulet.menuNeedsUpdate(); // no menu: nothing to do
    }

    // The tray menu pauses capture for a while and resumes it; the icon's tool
    // tip, the menu and the main window's switch follow the pause however it
    // was begun.
    void trayAndFileMenuPauseAndResumeCapture()
    {
        // The delegate builds the main window, whose pause action must follow a pause started from
        // the tray.
        Model model;
        AppDelegate delegate(model.tm);
        delegate.applicationDidFinishLaunching();
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        const auto item = [&](QMenu* menu, const QString& title) -> QAction* {
            for (QAction* action : menu->actions()) {
                if (action->text() == title) {
                    return action;
                }
            }
            return nullptr;
        };
        QAction* pauseMenu = item(menulet.statusMenu(), "Pause Capture");
        QVERIFY(pauseMenu && pauseMenu->menu());
        // The pause submenu offers four durations in this order.
        QCOMPARE(titles(pauseMenu->menu()),
                 QStringList({"For 15 Minutes", "For 1 Hour", "For 8 Hours", "Until Resumed"}));
        item(pauseMenu->menu(), "For 1 Hour")->trigger();
        QVERIFY(model.tm.capturePause.isPaused());
        // 3500 rather than 3600 seconds leaves room for the time spent between the trigger and
        // this check.
        QVERIFY(model.tm.capturePause.endsAt() > QDateTime::currentMSecsSinceEpoch() + 3500 * 1000);
        QVERIFY2(menulet.statusItem()->toolTip().contains("capture paused until "),
                 qPrintable(menulet.statusItem()->toolTip()));
        QAction* pauseSwitch = delegate.copyWindow()->findChild<QAction*>("pauseCaptureAction");
        QVERIFY(pauseSwitch && pauseSwitch->isChecked());

        // Rebuilt while paused, the menu offers Resume in place of Pause.
        menulet.menuNeedsUpdate();
        QVERIFY(!item(menulet.statusMenu(), "Pause Capture"));
        item(menulet.statusMenu(), "Resume Capture")->trigger();
        QVERIFY(!model.tm.capturePause.isPaused());
        QCOMPARE(menulet.statusItem()->toolTip(), QCoreApplication::applicationName());
        QVERIFY(!pauseSwitch->isChecked());

        // The window's action pauses with no end, so endsAt is empty, and a second trigger
        // resumes.
        pauseSwitch->trigger();
        QVERIFY(model.tm.capturePause.isPaused());
        QCOMPARE(model.tm.capturePause.endsAt(), std::nullopt);
        pauseSwitch->trigger();
        QVERIFY(!model.tm.capturePause.isPaused());
    }

    // "Show Mini History" while running from the tray, "Show Quillo's Window"
    // otherwise, and each entry only while a window answers it: an entry that
    // nothing answers is left out. A click on the icon brings up the main window
    // where the menu offers it, else the menu.
    void menuOffersOnlyAnsweredWindows_data()
    {
        // hideAppIcon 1 runs from the tray and 0 with a taskbar icon. windowsAnswer says whether
        // observers listen for the show notifications. footer is the menu after its first line.
        QTest::addColumn<int>("hideAppIcon");
        QTest::addColumn<bool>("windowsAnswer");
        QTest::addColumn<QStringList>("footer");
        QTest::newRow("no windows yet") << 1 << false << QStringList({"-", "Pause Capture", "Clear History…", "Quit"});
        QTest::newRow("tray only") << 1 << true
                                   << QStringList({"-", "Show Mini History", "-", "Preferences", "Pause Capture",
                                                   "Clear History…", "Quit"});
        QTest::newRow("taskbar") << 0 << true
                                 << QStringList({"-", "Show Quillo's Window", "Preferences", "Pause Capture",
                                                 "Clear History…", "Quit"});
        QTest::newRow("taskbar, no windows yet")
            << 0 << false << QStringList({"-", "Pause Capture", "Clear History…", "Quit"});
    }
    void menuOffersOnlyAnsweredWindows()
    {
        QFETCH(int, hideAppIcon);
        QFETCH(bool, windowsAnswer);
        QFETCH(QStringList, footer);
        // Written before the launch below, so the model starts with this icon setting.
        Model model(QJsonObject{{"SnapsoUserDefaultsUseHideAppIcon", hideAppIcon}});
        model.tm.launch();
        QStringList posted;
        if (windowsAnswer) {
            // Observers stand in for the windows; an entry appears only when its notification has
            // one, and each observer records the name posted.
            for (const QString& name : {model.g.showHistory, model.g.showMainWindow, model.g.showPreferences}) {
                model.center.addObserver(name, [&posted, name](const Notification&) { posted.append(name); });
            }
        }
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        QCOMPARE(titles(menulet.statusMenu()).mid(1), footer);

        // Triggers every entry except Quit and Clear History. Of the rest, only the show and
        // preferences entries post one of the watched names.
        for (QAction* action : menulet.statusMenu()->actions()) {
            if (!action->isSeparator() && action->text() != "Quit" && action->text() != "Clear History…") {
                action->trigger();
            }
        }
        // Running from the tray, the show entry posts showHistory; otherwise it posts
        // showMainWindow.
        const QString shown = hideAppIcon == 1 ? model.g.showHistory : model.g.showMainWindow;
        QCOMPARE(posted, windowsAnswer ? QStringList({shown, model.g.showPreferences}) : QStringList());

        posted.clear();
        // A Trigger activation stands in for a left click on the tray icon.
        emit menulet.statusItem()->activated(QSystemTrayIcon::Trigger);
        // Only the taskbar case with answering windows brings up the main window; every other case
        // pops up the menu instead.
        const bool bringsWindow = windowsAnswer && hideAppIcon == 0;
        QCOMPARE(posted, bringsWindow ? QStringList({model.g.showMainWindow}) : QStringList());
        QTRY_COMPARE(menulet.statusMenu()->isVisible(), !bringsWindow);
        // Closed so the popup does not outlive the test.
        menulet.statusMenu()->close();
    }

    void windowInstallsAndRemovesTheTrayMenuOnRequest()
    {
        Model model;
        CopyWindowController window(model.tm);
        // The window owns a MenuletController, which installs its tray item only once setupMenulet
        // is posted.
        auto* menulet = window.findChild<MenuletController*>();
        QVERIFY(menulet);
        QVERIFY(!menulet->statusItem());
        model.center.post(Variables::shared().setupMenulet);
        QTRY_VERIFY(menulet->statusItem());
        model.center.post(Variables::shared().setupMenulet); // installed once
        // A fixed wait, since the check is that the second post adds nothing.
        QTest::qWait(50);
        // A second setup must not add a second tray icon.
        QCOMPARE(window.findChildren<QSystemTrayIcon*>().size(), 1);
        model.center.post(Variables::shared().removeMenulet);
        QTRY_VERIFY(!menulet->statusItem());
    }

    void menuTitles_data()
    {
        // Each row gives a copy's text, the expected menu title, and the expected tool tip.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("toolTip");
        // The tool tip shows the whole text, unless said otherwise.
        const auto row = [](const char* name, const QString& content, const QString& title,
                            const QString& toolTip = QString()) {
            // isNull tells the default argument apart from an empty tool tip; a null one means the
            // tool tip is the whole content.
            QTest::newRow(name) << content << title << (toolTip.isNull() ? content : toolTip);
        };
        // 30 characters: the first 25 are kept and " ..." is appended.
        row("30 characters", "abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrstuvwxy ...");
        // Exactly 25 characters stay whole, so the cut applies only above 25.
        row("exactly 25", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy");
        // Whitespace is trimmed at both ends before the length is counted.
        row("trimmed first", "\n  twenty-five characters! \t\n", "twenty-five characters!");
        // The ampersand is doubled, so the menu shows it instead of taking it as a mnemonic.
        row("ampersand is no mnemonic", "Tom & Jerry", "Tom && Jerry");
        // A tab becomes a space, so the menu does not read it as shortcut text.
        row("tab is no shortcut text", "a\tb", "a b");
        // The cut keeps whole characters; one of half a million marks is laid out
        // no longer than 32 units, in the title and in the tool tip.
        const QString marks(500000, QChar(0x0301));
        // Both keep "a" with its first 31 marks, 32 units in all. The title then ends in " ...",
        // and the tool tip goes on with "bc".
        row("one character of many marks", "a" + marks + "bc", "a" + marks.left(31) + " ...",
            "a" + marks.left(31) + "bc");
    }

    void menuTitles()
    {
        QFETCH(QString, content);
        QFETCH(QString, title);
        QFETCH(QString, toolTip);
        Model model;
        model.tm.history().load({textCopy(content)});
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        // value(0) gives null when the menu has no copy entry, which the QVERIFY below catches.
        QAction* item = copyItems(menulet.statusMenu()).value(0);
        QVERIFY(item);
        QCOMPARE(item->text(), title);
        QCOMPARE(item->toolTip(), toolTip);
    }

    // The whole history goes only once the user says so.
    void menuClearsTheHistoryAfterAQuestion()
    {
        Model model;
        model.tm.launch();
        for (const char* text : {"first", "second"}) {
            QString digest;
            // addText must return an empty result for each text.
            QVERIFY(!model.tm.addText(text, &digest));
        }
        const auto stored = [&model] {
            model.tm.waitUntilIdle(10000);
            // An unreadable store counts as one, so it can match neither 2 nor 0.
            return model.tm.managedObjectContext().allDigests().value_or(QStringList{"unreadable"}).size();
        };
        QCOMPARE(stored(), 2);
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        QAction* clear = nullptr;
        for (QAction* action : menulet.statusMenu()->actions()) {
            if (action->text() == "Clear History…") {
                clear = action;
            }
        }
        QVERIFY(clear);

        // Cancel keeps both texts in the store.
        model.alerts.answer = 0; // Cancel
        clear->trigger();
        QCOMPARE(model.alerts.messages.value(0), QString("Clear the whole history?"));
        QCOMPARE(model.alerts.buttonSets.value(0), QStringList({"Cancel", "Clear History"}));
        QCOMPARE(stored(), 2);

        model.alerts.answer = 1;
        clear->trigger();
        // Answer 1 clears the history; stored waits for the queued deletion before counting.
        QCOMPARE(stored(), 0);
    }

    void menuCopiesTextAndFilesBack()
    {
        Model model;
        QTemporaryDir files;
        const QString picture = files.filePath("picture.png");
        QImage(40, 30, QImage::Format_RGB32).save(picture);
        // The thumbnail is saved at TaskManager::thumbnailPath(picture, 16), where the menu looks
        // for the picture's icon.
        QImage(32, 32, QImage::Format_ARGB32).save(TaskManager::thumbnailPath(picture, 16));
        const QString gone = files.filePath("gone.png");

        // The first argument of fileCopy is the file on disk and becomes the tool tip; the third
        // entry's file was never created.
        model.tm.history().load({textCopy("hello"), fileCopy(picture, "/home/user/picture.png"), fileCopy(gone, "")});
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        const QList<QAction*> items = copyItems(menulet.statusMenu());
        QCOMPARE(items.size(), 3);
        QVERIFY(items[0]->icon().isNull());
        QVERIFY(!items[1]->icon().isNull());
        QCOMPARE(items[1]->toolTip(), picture);
        QVERIFY(items[2]->icon().isNull()); // its file is missing: no thumbnail
        QCOMPARE(items[2]->toolTip(), gone);

        items[0]->trigger();
        QCOMPARE(model.pasteboard.currentOffer()->stringForType("public.utf8-plain-text"),
                 std::optional<QString>("hello"));
        // The count that clearing answered: the watcher sees no change to take again.
        QCOMPARE(model.tm.clipboardWatcher().changeCount(), model.pasteboard.changeCount());

        items[1]->trigger();
        // The picture goes onto the pasteboard as a local file URL.
        QCOMPARE(model.pasteboard.files, QList<QUrl>({QUrl::fromLocalFile(picture)}));
        // Image programs get the picture itself.
        QFile png(picture);
        QVERIFY(png.open(QIODevice::ReadOnly));
        // The offered PNG data must be the file's exact bytes.
        QCOMPARE(model.pasteboard.currentOffer()->dataForType("public.png"), std::optional<QByteArray>(png.readAll()));

        // The missing file writes nothing, so the pasteboard's change count stays the same.
        const int before = model.pasteboard.changeCount();
        items[2]->trigger();
        QCOMPARE(model.pasteboard.changeCount(), before); // nothing written
    }

    void previewOpensAddressesAndFiles()
    {
        Model model;
        model.tm.launch();
        CopyWindowController window(model.tm);
        window.show();
        const Variables& g = Variables::shared();
        // previewCopy carries a map with the copy and the row's rect, in the list's coordinates.
        auto preview = [&](const CopyRef& copy) {
            model.center.post(g.previewCopy,
                              QVariantMap{{"copy", QVariant::fromValue(copy)}, {"rect", QRect(0, 60, 400, 60)}});
        };

        // Trailing spaces are dropped before the address is opened.
        preview(textCopy("https://example.org/page  "));
        QTRY_COMPARE(model.workspace.opened, QList<QUrl>({QUrl("https://example.org/page")}));

        // A text in the popover below the row; the list's scrolling closes it.
        preview(textCopy("a line of text\nand another one"));
        QPointer<CopyTextPreviewController> popover;
        QTRY_VERIFY((popover = window.findChild<CopyTextPreviewController*>()) && popover->isVisible());
        QTRY_COMPARE(popover->previewTextView->toPlainText(), QString("a line of text\nand another one"));
        // The popover comes out 420 wide for the 400-wide row rect posted.
        QCOMPARE(popover->width(), 420);
        model.center.post(g.closeTextPreview);
        // The QPointer goes null only when the popover is deleted, so this proves it was destroyed
        // and not just hidden.
        QTRY_VERIFY(!popover);

        QTemporaryDir files;
        const QString picture = files.filePath("picture.png");
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(picture);
        preview(fileCopy(picture, "/elsewhere/picture.png"));
        auto* panel = window.findChild<QWidget*>("previewWindow");
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(panel->windowTitle(), QString("picture.png"));
        // Escape on the panel hides it at once.
        QTest::keyClick(panel, Qt::Key_Escape);
        QVERIFY(!panel->isVisible());

        // Neither image nor text: the desktop's application for it.
        const QString archive = files.filePath("data.bin");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x00\x01\x02\x03", 4));
        file.close();
        preview(fileCopy(archive, "/elsewhere/data.bin"));
        // The second open is the file itself, handed to the desktop's opener.
        QTRY_COMPARE(model.workspace.opened.size(), 2);
        QCOMPARE(model.workspace.opened.last(), QUrl::fromLocalFile(archive));
        QVERIFY(!panel->isVisible());

        // Not a preview request: ignored.
        model.center.post(g.previewCopy, QVariantMap{{"copy", QVariant::fromValue(CopyRef())}});
        model.center.post(g.previewCopy, QString("no"));
        QTest::qWait(50);
        QCOMPARE(model.workspace.opened.size(), 2);
    }

    // A one-line text gets a box as high as the text, inside the window, and the
    // wheel still reaches the list, whose scrolling closes the preview.
    void textPreviewFitsTheTextAndTheWindow()
    {
        Model model;
        model.tm.launch();
        QList<CopyRef> copies;
        // 30 copies make the list tall enough to scroll.
        for (int i = 0; i < 30; ++i) {
            copies.append(textCopy(QString("copy %1").arg(i)));
        }
        model.tm.history().load(copies);
        CopyWindowController window(model.tm);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* content = window.centralWidget();
        // Posts a request and waits until a visible popover shows exactly that text, returning a
        // null pointer if none does in time.
        const auto preview = [&](const QString& text, const QRect& rect) {
            model.center.post(model.g.previewCopy,
                              QVariantMap{{"copy", QVariant::fromValue(textCopy(text))}, {"rect", rect}});
            QPointer<CopyTextPreviewController> popover;
            const bool shown = QTest::qWaitFor([&] {
                for (CopyTextPreviewController* made : window.findChildren<CopyTextPreviewController*>()) {
                    if (made->isVisible() && made->previewTextView->toPlainText() == text) {
                        popover = made;
                    }
                }
                return !popover.isNull();
            });
            return shown ? popover : QPointer<CopyTextPreviewController>();
        };

        const QRect row(0, 100, content->width(), 60);
        QPointer<CopyTextPreviewController> popover = preview("one line", row);
        QVERIFY(popover);
        // The expected height is the model's own measure of the text at the row's width, rounded
        // up.
        const int textHeight = int(std::ceil(model.tm.previewTextHeight(row.width(), "one line")));
        QVERIFY(textHeight > 0 && textHeight < 60);
        QCOMPARE(popover->height(), textHeight);
        // QRect's bottom() is top + height - 1, so the row spans 100 to 159 and the popover must
        // start at 160, right under it.
        QCOMPARE(popover->y(), row.bottom() + 1);
        QVERIFY(content->rect().contains(popover->geometry()));
        QVERIFY(!popover->previewTextView->verticalScrollBar()->isVisible()); // the text fits
        QVERIFY(!QApplication::activePopupWidget());                          // nothing holds the pointer

        auto* list = window.findChild<QAbstractScrollArea*>("copyTableView");
        QVERIFY(list);
        const QPoint at = list->viewport()->rect().center();
        // One notch down (-120), sent to the list's viewport as the mouse wheel would send it.
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        // The list must have scrolled, which is what closes the popover.
        QVERIFY(list->verticalScrollBar()->value() > 0);
        QTRY_VERIFY(!popover);

        // Near the bottom it opens above the row; a long text never reaches past the view.
        const QRect lastRow(0, content->height() - 60, content->width(), 60);
        popover = preview("short", lastRow);
        QVERIFY(popover);
        // Near the bottom the popover opens above the row, ending one pixel above its top.
        QCOMPARE(popover->geometry().bottom(), lastRow.top() - 1);
        QStringList lines;
        for (int i = 0; i < 40; ++i) { // measured, taller than the view
            lines.append(QString("line %1").arg(i));
        }
        popover = preview(lines.join('\n'), row);
        QVERIFY(popover);
        QVERIFY(content->rect().contains(popover->geometry()));
        QCOMPARE(popover->y(), row.bottom() + 1); // below the row, over neither the field nor the row
        QTRY_VERIFY(popover->previewTextView->verticalScrollBar()->isVisible()); // the rest scrolls
        // Only one popover exists: showing a new one removed the earlier one.
        QCOMPARE(window.findChildren<CopyTextPreviewController*>().size(), 1);   // the earlier one went
        // Above the last row it reaches up to the list, not over the search field.
        popover = preview(lines.join('\n') + "\n", lastRow);
        QVERIFY(popover);
        QCOMPARE(popover->geometry().bottom(), lastRow.top() - 1);
        // The search field's rect, mapped into the content's coordinates for comparison.
        const QRect field(window.findChild<QLineEdit*>()->mapTo(content, QPoint()),
                          window.findChild<QLineEdit*>()->size());
        QVERIFY(popover->y() > field.bottom());

        // Hiding the window closes it.
        window.hide();
        QTRY_VERIFY(!popover);
    }

    // The text preview leaves the keyboard with the list: Space and Escape close
    // it, and nothing else (the window stays, the search stays); the arrows and
    // Return go on reaching the list, with the preview open or closed.
    void textPreviewLeavesTheKeyboardWithTheList_data()
    {
        // closingKey 0 leaves the preview open.
        QTest::addColumn<int>("closingKey");
        QTest::newRow("Space closes it") << int(Qt::Key_Space);
        QTest::newRow("Escape closes it") << int(Qt::Key_Escape);
        QTest::newRow("left open") << 0;
    }
    void textPreviewLeavesTheKeyboardWithTheList()
    {
        QFETCH(int, closingKey);
        Model model;
        model.tm.launch();
        model.tm.history().load({textCopy("alpha"), textCopy("beta"), textCopy("gamma")});
        CopyWindowController window(model.tm);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* list = window.findChild<QWidget*>("copyTableView");
        // keyClick with a null widget sends the key to the focused widget, so keys go where a
        // user's would.
        const auto press = [](int key) { QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key)); };
        const auto popover = [&] {
            auto* shown = window.findChild<CopyTextPreviewController*>();
            return shown && shown->isVisible() ? shown : nullptr;
        };
        // Down selects the first row, and Space opens its preview.
        press(Qt::Key_Down);
        press(Qt::Key_Space);
        QTRY_VERIFY(popover());
        // Opening the preview must leave focus on the list.
        QCOMPARE(QApplication::focusWidget(), list);
        if (closingKey) {
            press(closingKey);
            QTRY_VERIFY(!popover());
            QVERIFY(window.isVisible());
            QCOMPARE(QApplication::focusWidget(), list);
        }
        // Down moves to the second copy and Return copies it, so "beta" must reach the pasteboard
        // whether the preview is open or not.
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        QCOMPARE(model.pasteboard.currentOffer()->stringForType(model.g.typePlainText), std::optional<QString>("beta"));
    }

    // A text longer than its preview reads from the keyboard: the arrows and
    // Page Up and Down scroll it while it shows, and the list stays where it is.
    void longTextPreviewScrollsFromTheKeyboard()
    {
        Model model;
        model.tm.launch();
        QStringList lines;
        // 300 lines make the preview's text scroll.
        for (int i = 0; i < 300; ++i) {
            lines.append(QString("line %1").arg(i));
        }
        model.tm.history().load({textCopy(lines.join('\n')), textCopy("beta"), textCopy("gamma")});
        CopyWindowController window(model.tm);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* list = window.findChild<QAbstractItemView*>("copyTableView");
        const auto press = [](int key) { QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key)); };
        press(Qt::Key_Down);
        press(Qt::Key_Space);
        CopyTextPreviewController* popover = nullptr;
        QTRY_VERIFY((popover = window.findChild<CopyTextPreviewController*>()) && popover->isVisible());
        QTRY_COMPARE(popover->previewTextView->toPlainText(), lines.join('\n'));
        // Remembered, to show that the keys below scroll the preview without moving the list.
        const int row = list->currentIndex().row();
        QScrollBar* bar = popover->previewTextView->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // Page Down leaves the top, and Down then scrolls further. Up and Page Up bring it back,
        // with the value held at 0 at the top.
        press(Qt::Key_PageDown);
        const int paged = bar->value();
        QVERIFY(paged > 0);
        press(Qt::Key_Down);
        QVERIFY(bar->value() > paged);
        press(Qt::Key_Up);
        press(Qt::Key_PageUp);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(list->currentIndex().row(), row);
        QVERIFY(popover->isVisible());
        // Closed, the keys move in the list again.
        press(Qt::Key_Escape);
        QTRY_VERIFY(!window.findChild<CopyTextPreviewController*>()
                    || !window.findChild<CopyTextPreviewController*>()->isVisible());
        press(Qt::Key_Down);
        // Once the preview is closed, Down moves the list one row.
        QCOMPARE(list->currentIndex().row(), row + 1);
    }

    void windowKeepsItsSizeAndPlace()
    {
        Model model;
        const QRect place(60, 40, 640, 480); // on the 800×600 offscreen screen
        {
            CopyWindowController window(model.tm);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(place);
            QTRY_COMPARE(window.geometry(), place);
            window.hide();
        }
        // The geometry is written to this file under the test home once the first window is gone.
        QVERIFY(QFileInfo::exists(model.home.dir.filePath("config/app.quillo.Tests/windows.ini")));
        CopyWindowController again(model.tm);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        // A new window reads the saved geometry back and opens in the same place.
        QCOMPARE(again.geometry(), place);
    }

    void startUpShowsTheMainWindowUnlessRunningFromTheTray_data()
    {
        QTest::addColumn<int>("hideAppIcon");
        QTest::newRow("taskbar") << 0;
        QTest::newRow("tray only") << 1;
    }

    void startUpShowsTheMainWindowUnlessRunningFromTheTray()
    {
        QFETCH(int, hideAppIcon);
        // The hide-icon setting is written before the delegate starts.
        Model model(QJsonObject{{"SnapsoUserDefaultsUseHideAppIcon", hideAppIcon}});
        AppDelegate delegate(model.tm);
        int scrolled = 0;
        // Counts scroll-to-top notifications; showing the window must post exactly one.
        model.center.addObserver(Variables::shared().scrollCopyTableTop, [&](const Notification&) { ++scrolled; });
        delegate.applicationDidFinishLaunching();
        QVERIFY(delegate.copyWindow()); // made in either case
        CopyWindowController* window = delegate.copyWindow();
        if (hideAppIcon == 1) {
            // Fixed waits, since the check is that nothing appears.
            QTest::qWait(100);
            QVERIFY(!window->isVisible());
            // A second start learns that no window comes forward.
            QVERIFY(!delegate.applicationShouldHandleReopen());
            QTest::qWait(100);
            QVERIFY(!window->isVisible());
            return;
        }
        QTRY_VERIFY(window->isVisible());
        QTRY_COMPARE(scrolled, 1);

        // Closing hides the window; it is kept, and a reopen brings it back, as
        // does the tray's request.
        window->close();
        QVERIFY(!window->isVisible());
        // With the window hidden, a reopen must be handled and must show the same window object
        // rather than a new one.
        QVERIFY(delegate.applicationShouldHandleReopen());
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(delegate.copyWindow(), window);
        window->close();
        // The tray's request brings back the same closed window.
        model.center.post(Variables::shared().showMainWindow);
        QTRY_VERIFY(window->isVisible());
    }

    // The File menu holds the program's own actions, so each key is one shortcut
    // in the main window: Ctrl+, opens the preferences once.
    void fileMenuOffersPreferencesCloseAndQuit()
    {
        Model model;
        AppDelegate delegate(model.tm);
        delegate.applicationDidFinishLaunching();
        CopyWindowController* window = delegate.copyWindow();
        QTRY_VERIFY(window->isVisible());
        QStringList menus;
        for (QAction* menu : window->menuBar()->actions()) {
            menus.append(menu->text());
        }
        // The menu bar holds exactly File and Help.
        QCOMPARE(menus, QStringList({"&File", "&Help"}));
        QMenu* file = window->menuBar()->actions().first()->menu();
        QCOMPARE(titles(file), QStringList({"&Preferences…", "-", "&Pause Capture", "-", "&Close Window", "&Quit"}));
        QAction* preferences = file->actions().first();
        QCOMPARE(preferences->shortcut(), QKeySequence("Ctrl+,"));
        // The last entry, Quit, uses the platform's standard Quit key sequence.
        QCOMPARE(file->actions().last()->shortcut(), QKeySequence(QKeySequence::Quit));

        QVERIFY(QTest::qWaitForWindowActive(window));
        QSignalSpy opened(preferences, &QAction::triggered);
        // A single trigger shows the key is bound once in this window, and the preferences window
        // must then appear.
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(opened.size(), 1);
        QTRY_VERIFY(delegate.preferencesWindow() && delegate.preferencesWindow()->isVisible());
    }

    void quitWaitsForQueuedWork()
    {
        Model model;
        AppDelegate delegate(model.tm);
        // With nothing queued, the delegate may terminate at once.
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::Now);

        Blocker work(model.tm.q1);
        // With q1 blocked, it answers Later, and the event loop must keep running until the work
        // is done.
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
        QElapsedTimer clock;
        clock.start();
        // Quit is asked at once, but the gate opens only after 400 ms. An exit code of 0 after at
        // least 400 ms shows that quitting waited for the work.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QTimer::singleShot(400, [&] { work.gate.release(); });
        // If the loop never ends, this exits with 1 after 20 seconds, so the comparison with 0
        // fails instead of hanging the run.
        QTimer neverAnswered;
        neverAnswered.setSingleShot(true);
        connect(&neverAnswered, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        neverAnswered.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(clock.elapsed() >= 400);
        QCOMPARE(model.tm.q1.operationCount(), 0);
        // The timer already released the permit, so released is set by hand to keep Blocker's
        // destructor from releasing again and waiting.
        work.released = true;
    }
};

QTEST_MAIN(WindowsWindowTest)
#include "windows_window_test.moc"
