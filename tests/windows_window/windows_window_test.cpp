/*
 * Tests the main list window, the tray menu and the application delegate against a FakeModel whose
 * notification center, pasteboard, alerts and workspace are held in memory. Model can write a
 * settings JSON into the private home. textCopy and fileCopy build Copy records. Blocker holds an
 * operation on a queue so that work appears queued. copyItems and titles read menus back. The
 * tests drive the windows by posting notifications through model.center or by calling their
 * methods directly. They then poll with the QTRY_ macros, or wait a fixed time where nothing is
 * expected to change.
 */
#include "support/FakeModel.h"

#include "platform/NotificationCenter.h"
#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/CopyWindowController.h"
#include "windows/MenuletController.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {
// A model with in-memory desktop services and private folders.
struct Model : FakeModel {
    // The settings file is written only for a non-empty object, after the FakeModel base has been
    // constructed; its folder is created first, and a failed open writes nothing.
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
    // The counter gives each copy a distinct fourth field, zero-padded to 32 digits: the first
    // call yields 31 zeros followed by 1. Because it is static, it keeps rising across all tests
    // in the process.
    static int serial = 0;
    return std::make_shared<Copy>(Copy{text, 1700000000, "", QString("%1").arg(++serial, 32, 10, QChar('0')), ""});
}

CopyRef fileCopy(const QString& curl, const QString& url)
{
    // The shown name is taken from the url's file name, so an empty url gives an empty name, while
    // curl is the local path the copy refers to.
    return std::make_shared<Copy>(Copy{QFileInfo(url).fileName(), 1700000000, curl, "f1", url});
}

// Keeps a queue busy until released.
struct Blocker {
    explicit Blocker(OperationQueue& queue) : queue(queue)
    {
        // The operation captures this and blocks on the semaphore, so the queue stays busy until
        // release; the Blocker must outlive the operation.
        queue.addOperation([this] { gate.acquire(); });
    }
    ~Blocker() { release(); }
    void release()
    {
        // The flag makes release run once, so the destructor after an explicit release adds no
        // second permit and does not wait again; each wait allows 5000 ms.
        if (!released) {
            released = true;
            gate.release();
            queue.waitUntilAllOperationsAreFinished(5000);
        }
    }
    OperationQueue& queue;
    QSemaphore gate;
    bool released = false;
};

// Copy entries are told apart from the placeholder, separators and footer actions by holding valid
// data.
QList<QAction*> copyItems(QMenu* menu)
{
    QList<QAction*> items;
    for (QAction* action : menu->actions()) {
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
        // Separators appear as "-", so a whole menu can be compared as one string list.
        texts.append(action->isSeparator() ? "-" : action->text());
    }
    return texts;
}
} // namespace

class WindowsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void titleFollowsSearchResults()
    {
        Model model;
        CopyWindowController window(model.tm);
        const Variables& g = Variables::shared();
        QCOMPARE(window.windowTitle(), QString("Snapso"));

        // An int or qint64 count sets the title to "name: n". A string payload or no payload
        // leaves the title as it is, and 0 brings back the bare title.
        model.center.post(g.updateCopyWindowTitle, 3);
        QTRY_COMPARE(window.windowTitle(), QString("Snapso: 3"));
        // Not a count: nothing changes.
        model.center.post(g.updateCopyWindowTitle, QString("7"));
        model.center.post(g.updateCopyWindowTitle);
        // A change that should not happen cannot be polled for, so the test waits a fixed 50 ms
        // and then compares.
        QTest::qWait(50);
        QCOMPARE(window.windowTitle(), QString("Snapso: 3"));
        model.center.post(g.updateCopyWindowTitle, 0);
        QTRY_COMPARE(window.windowTitle(), QString("Snapso"));
        model.center.post(g.updateCopyWindowTitle, qint64(12));
        QTRY_COMPARE(window.windowTitle(), QString("Snapso: 12"));
        model.center.post(g.resetCopyWindowTitle);
        QTRY_COMPARE(window.windowTitle(), QString("Snapso"));
    }

    void cloudGlyphCyclesWhileCloudWorkIsQueued()
    {
        Model model;
        CopyWindowController window(model.tm);
        auto* label = window.findChild<QLabel*>("statusLabel");
        QVERIFY(label);
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        QVERIFY(opacity);

        window.updateWindowCloudStatusIndicator();
        // With nothing queued on q3, one update sets the opacity to 0.
        QCOMPARE(opacity->opacity(), 0.0); // nothing queued: hidden within one tick

        // Holding q3 busy makes cloud work appear queued, so each update shows the glyph at
        // opacity 0.75.
        Blocker cloudWork(model.tm.q3);
        QStringList shown;
        for (int tick = 0; tick < 6; ++tick) {
            window.updateWindowCloudStatusIndicator();
            shown.append(label->text());
            QCOMPARE(opacity->opacity(), 0.75);
        }
        // The glyph advances one step per update, and the sixth equals the first: a cycle of five.
        QCOMPARE(shown, QStringList({"☁️", "🌥", "⛅️", "🌤", "☀️", "☁️"}));

        cloudWork.release();
        window.updateWindowCloudStatusIndicator();
        QCOMPARE(opacity->opacity(), 0.0);
    }

    void resetButtonIsEnabledOnlyWhileTheClipboardChangedSinceTheReset()
    {
        Model model;
        model.alerts.answer = 1; // "Reset"
        // The button is enabled only while changeCount differs from lastResetCount: 4 against 4
        // disables it, and 5 against 4 enables it.
        model.tm.changeCount = 4;
        model.tm.lastResetCount = 4;
        CopyWindowController window(model.tm);
        auto* button = window.findChild<QPushButton*>("cleanClipboardButton");
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Reset Clipboard"));
        QCOMPARE(button->accessibleName(), QString("⚠️ Reset Clipboard"));
        QVERIFY(!button->isEnabled());

        model.tm.changeCount = 5;
        window.updateWindowCloudStatusIndicator();
        QVERIFY(button->isEnabled());

        // The click asks through the alert, and after the confirming answer lastResetCount catches
        // up with changeCount, which disables the button again.
        button->click();
        QCOMPARE(model.alerts.messages.value(0), QString("Are you sure to reset system clipboard?"));
        QCOMPARE(model.tm.changeCount, model.tm.lastResetCount);
        QVERIFY(!button->isEnabled());

        // A change on the clipboard that the watcher has seen enables it again.
        model.pasteboard.setText("new");
        model.tm.changeCount = model.pasteboard.changeCount();
        QTRY_VERIFY(button->isEnabled());
    }

    void menuListsTheFirstSixteenCopiesAndTheFooter()
    {
        Model model;
        // Of 20 copies, only the first 16 are listed, in list order, each with its index as data,
        // followed by a separator, Preferences and Quit.
        for (int i = 0; i < 20; ++i) {
            model.tm.lives.append(textCopy(QString("copy %1").arg(i)));
        }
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
        QCOMPARE(titles(menulet.statusMenu()).mid(16), QStringList({"-", "Preferences", "Quit"}));

        // Rebuilt at each opening: it follows what the list shows now.
        model.tm.lives = model.tm.lives.mid(18);
        menulet.menuNeedsUpdate();
        QCOMPARE(copyItems(menulet.statusMenu()).size(), 2);

        model.tm.lives.clear();
        menulet.menuNeedsUpdate();
        const QList<QAction*> actions = menulet.statusMenu()->actions();
        // An empty list shows a disabled placeholder as the first action, still followed by the
        // footer.
        QCOMPARE(actions.first()->text(), QString("No copies collected yet..."));
        QVERIFY(!actions.first()->isEnabled());
        QCOMPARE(titles(menulet.statusMenu()).mid(1), QStringList({"-", "Preferences", "Quit"}));

        // After remove, both the tray item and the menu are null, and menuNeedsUpdate must cope
        // with the missing menu.
        menulet.remove();
        QVERIFY(!menulet.statusItem());
        QVERIFY(!menulet.statusMenu());
        menulet.menuNeedsUpdate(); // no menu: nothing to do
    }

    void menuShowsMiniHistoryOnlyWhileRunningFromTheTray()
    {
        Model model(QJsonObject{{"SnapsoUserDefaultsUseHideAppIcon", 1}});
        model.tm.launch();
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        // With the tray-only setting, a Show Mini History entry sits between separators; at(2) is
        // that entry, because index 0 is the placeholder and 1 is a separator.
        QCOMPARE(titles(menulet.statusMenu()).mid(1),
                 QStringList({"-", "Show Mini History", "-", "Preferences", "Quit"}));

        int posted = 0;
        model.center.addObserver(Variables::shared().showHistory, [&](const Notification&) { ++posted; });
        menulet.statusMenu()->actions().at(2)->trigger();
        QCOMPARE(posted, 1);
    }

    void windowInstallsAndRemovesTheTrayMenuOnRequest()
    {
        Model model;
        CopyWindowController window(model.tm);
        // The menulet exists as a child from construction, but its tray item appears only after
        // setupMenulet is posted; a second post must not add a second tray icon.
        auto* menulet = window.findChild<MenuletController*>();
        QVERIFY(menulet);
        QVERIFY(!menulet->statusItem());
        model.center.post(Variables::shared().setupMenulet);
        QTRY_VERIFY(menulet->statusItem());
        model.center.post(Variables::shared().setupMenulet); // installed once
        QTest::qWait(50);
        QCOMPARE(window.findChildren<QSystemTrayIcon*>().size(), 1);
        model.center.post(Variables::shared().removeMenulet);
        QTRY_VERIFY(!menulet->statusItem());
    }

    void menuTitles_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("title");
        // Titles are trimmed and cut to 25 characters plus " ..." when longer. "&" is doubled so
        // Qt does not read it as a mnemonic, and a tab becomes a space because Qt treats the text
        // after a tab as shortcut text.
        QTest::newRow("30 characters") << "abcdefghijklmnopqrstuvwxyz1234"
                                       << "abcdefghijklmnopqrstuvwxy ...";
        QTest::newRow("exactly 25") << "abcdefghijklmnopqrstuvwxy" << "abcdefghijklmnopqrstuvwxy";
        QTest::newRow("trimmed first") << "\n  twenty-five characters! \t\n" << "twenty-five characters!";
        QTest::newRow("ampersand is no mnemonic") << "Tom & Jerry" << "Tom && Jerry";
        QTest::newRow("tab is no shortcut text") << "a\tb" << "a b";
        // The cut keeps whole characters; one of half a million marks is laid out short.
        QTest::newRow("one character of many marks") << "a" + QString(500000, QChar(0x0301)) + "bc"
                                                     << "a" + QString(31, QChar(0x0301)) + " ...";
    }

    void menuTitles()
    {
        QFETCH(QString, content);
        QFETCH(QString, title);
        Model model;
        model.tm.lives.append(textCopy(content));
        MenuletController menulet(model.tm);
        menulet.setup();
        menulet.menuNeedsUpdate();
        QAction* item = copyItems(menulet.statusMenu()).value(0);
        QVERIFY(item);
        QCOMPARE(item->text(), title);
        QCOMPARE(item->toolTip(), content); // the whole text goes back to the clipboard
    }

    void menuCopiesTextAndFilesBack()
    {
        Model model;
        QTemporaryDir files;
        const QString picture = files.filePath("picture.png");
        QImage(40, 30, QImage::Format_RGB32).save(picture);
        // The thumbnail is placed where thumbnailPath gives for size 16, so the picture's item
        // gets an icon; gone.png is never created.
        QImage(32, 32, QImage::Format_ARGB32).save(TaskManager::thumbnailPath(picture, 16));
        const QString gone = files.filePath("gone.png");

        // The tooltip and the pasted file come from curl, the local path, not from the url field.
        model.tm.lives = {textCopy("hello"), fileCopy(picture, "/home/user/picture.png"), fileCopy(gone, "")};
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

        // Triggering a text item writes plain text, and changeCount is set to the pasteboard's
        // count, so the watcher sees nothing new to collect.
        items[0]->trigger();
        QCOMPARE(model.pasteboard.stringForType("public.utf8-plain-text"), std::optional<QString>("hello"));
        // The count that clearing answered: the watcher sees no change to take again.
        QCOMPARE(model.tm.changeCount, model.pasteboard.changeCount());

        items[1]->trigger();
        QCOMPARE(model.pasteboard.files, QList<QUrl>({QUrl::fromLocalFile(picture)}));

        const int before = model.pasteboard.changeCount();
        // A copy whose file is missing writes nothing, so the pasteboard count stays the same.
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
        auto preview = [&](const CopyRef& copy) {
            // Each request carries the copy and the rect of its row; the popover's placement is
            // taken from that rect.
            model.center.post(g.previewCopy, QVariantMap{{"copy", QVariant::fromValue(copy)},
                                                         {"rect", QRect(0, 60, 400, 60)}});
        };

        // A text that is an address, with trailing spaces, is opened in the workspace after
        // trimming.
        preview(textCopy("https://example.org/page  "));
        QTRY_COMPARE(model.workspace.opened, QList<QUrl>({QUrl("https://example.org/page")}));

        // A text in the popover below the row; the list's scrolling closes it.
        preview(textCopy("a line of text\nand another one"));
        QPointer<CopyTextPreviewController> popover;
        QTRY_VERIFY((popover = window.findChild<CopyTextPreviewController*>()) && popover->isVisible());
        QTRY_COMPARE(popover->previewTextView->toPlainText(), QString("a line of text\nand another one"));
        // The popover comes out 420 wide for the 400-wide row rect.
        QCOMPARE(popover->width(), 420);
        model.center.post(g.closeTextPreview);
        // The QPointer becomes null only when the popover is deleted, so closing must destroy it,
        // not only hide it.
        QTRY_VERIFY(!popover);

        QTemporaryDir files;
        const QString picture = files.filePath("picture.png");
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(picture);
        preview(fileCopy(picture, "/elsewhere/picture.png"));
        // Image files open in a child widget named previewWindow, titled with the file name;
        // Escape hides it at once.
        auto* panel = window.findChild<QWidget*>("previewWindow");
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        QCOMPARE(panel->windowTitle(), QString("picture.png"));
        QTest::keyClick(panel, Qt::Key_Escape);
        QVERIFY(!panel->isVisible());

        // Neither image nor text: the desktop's application for it.
        const QString archive = files.filePath("data.bin");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x00\x01\x02\x03", 4));
        file.close();
        preview(fileCopy(archive, "/elsewhere/data.bin"));
        // The count of 2 is the address opened earlier plus this file, and the image panel stays
        // hidden.
        QTRY_COMPARE(model.workspace.opened.size(), 2);
        QCOMPARE(model.workspace.opened.last(), QUrl::fromLocalFile(archive));
        QVERIFY(!panel->isVisible());

        // Not a preview request: ignored.
        model.center.post(g.previewCopy, QVariantMap{{"copy", QVariant::fromValue(CopyRef())}});
        model.center.post(g.previewCopy, QString("no"));
        QTest::qWait(50);
        QCOMPARE(model.workspace.opened.size(), 2);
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
        Model model(QJsonObject{{"SnapsoUserDefaultsUseHideAppIcon", hideAppIcon}});
        AppDelegate delegate(model.tm);
        int scrolled = 0;
        model.center.addObserver(Variables::shared().scrollCopyTableTop, [&](const Notification&) { ++scrolled; });
        delegate.applicationDidFinishLaunching();
        // The window is created even when running from the tray only; there, it stays hidden even
        // after a reopen request, which still answers true.
        QVERIFY(delegate.copyWindow()); // made in either case
        CopyWindowController* window = delegate.copyWindow();
        if (hideAppIcon == 1) {
            QTest::qWait(100);
            QVERIFY(!window->isVisible());
            QVERIFY(delegate.applicationShouldHandleReopen());
            QTest::qWait(100);
            QVERIFY(!window->isVisible());
            return;
        }
        QTRY_VERIFY(window->isVisible());
        // Showing the window at startup posts scrollCopyTableTop exactly once.
        QTRY_COMPARE(scrolled, 1);

        // Closing hides the window; it is kept, and a reopen brings it back.
        window->close();
        QVERIFY(!window->isVisible());
        QVERIFY(delegate.applicationShouldHandleReopen());
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(delegate.copyWindow(), window);
    }

    void quitWaitsForQueuedWork()
    {
        Model model;
        AppDelegate delegate(model.tm);
        // With no queued work, termination is allowed at once; while q1 holds an operation, the
        // answer is Later.
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::Now);

        Blocker work(model.tm.q1);
        QCOMPARE(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::Later);
        QElapsedTimer clock;
        clock.start();
        // The quit is posted immediately, but the test expects exec to return 0 only after q1 is
        // released at 400 ms. If exec never returns, the 20-second timer exits with 1 and fails
        // the comparison.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QTimer::singleShot(400, [&] { work.gate.release(); });
        QTimer neverAnswered;
        neverAnswered.setSingleShot(true);
        connect(&neverAnswered, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        neverAnswered.start(20000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(clock.elapsed() >= 400);
        QCOMPARE(model.tm.q1.operationCount(), 0);
        // The timer released the semaphore directly, so marking the Blocker released keeps its
        // destructor from releasing again.
        work.released = true;
    }
};

QTEST_MAIN(WindowsWindowTest)
#include "windows_window_test.moc"
