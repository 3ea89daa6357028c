// The Shortcuts pane over the application's binding: a HotKeyCenter over a key
// grabber that stands in for the X server, and a shortcuts.conf of a private
// folder.

#include "support/DarkPalette.h"
#include "support/FakeGrabber.h"
#include "support/FakeModel.h"
#include "support/FullDisk.h"

#include "controls/Contrast.h"
#include "platform/UserDefaultsController.h"
#include "preferences/PreferencesShortcutViewController.h"
#include "preferences/ShortcutRecorder.h"
#include "shell/AppDelegate.h"
#include "windows/CopyWindowController.h"

#include <QLabel>
#include <QShortcut>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QKeyCombination ctrlAltK(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
const QKeyCombination ctrlAltH(Qt::ControlModifier | Qt::AltModifier, Qt::Key_H);
const QKeyCombination ctrlAltP(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P);

// The shortcuts file as written before the start; no file when empty.
QString shortcutsFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    if (!contents.isEmpty() && file.open(QIODevice::WriteOnly)) {
        file.write(contents);
    }
    return path;
}

struct Desktop : FakeModel {
    explicit Desktop(const QByteArray& shortcuts = {})
        : conf(shortcutsFile(home.dir.filePath("shortcuts.conf"), shortcuts))
    {
        delegate.applicationDidFinishLaunching();
        QCoreApplication::processEvents();
    }
    QLabel* status(const QString& name) const { return pane.findChild<QLabel*>(name); }

    FakeGrabber* grabber = new FakeGrabber;
    HotKeyCenter center{std::unique_ptr<KeyGrabber>(grabber)};
    const QString conf;
    UserDefaultsController defaults{conf};
    AppDelegate delegate{tm, &center, defaults};
    PreferencesShortcutViewController pane{tm, nullptr, &center, &defaults};
};

void press(QWidget* widget, QKeyCombination combination)
{
    QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
}

// Space starts a recording, as a click does.
void record(ShortcutRecorder* recorder, QKeyCombination combination)
{
    QTest::keyClick(recorder, Qt::Key_Space);
    QVERIFY(recorder->isRecording());
    press(recorder, combination);
}
} // namespace

class ShortcutPaneTest : public QObject {
    Q_OBJECT
private slots:
    // A recorded shortcut is stored and works at once; Backspace clears it and
    // lets its key go.
    void recordingBindsAtOnceAndClearingUnbinds()
    {
        Desktop desktop;
        ShortcutRecorder* recorder = desktop.pane.showWindowRecorderControl;
        QVERIFY(recorder->keySequence().isEmpty());
        record(recorder, ctrlAltK);
        QCOMPARE(recorder->keySequence(), QKeySequence(ctrlAltK));
        QCOMPARE(desktop.defaults.shortcut(desktop.g.globalKeyShowWindow), QKeySequence(ctrlAltK));
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlAltK}));

        desktop.delegate.copyWindow()->hide();
        desktop.grabber->press(ctrlAltK);
        QTRY_VERIFY(desktop.delegate.copyWindow()->isVisible());

        // Another combination replaces it.
        record(recorder, ctrlAltH);
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlAltH}));

        QTest::keyClick(recorder, Qt::Key_Backspace);
        QVERIFY(recorder->keySequence().isEmpty());
        QVERIFY(desktop.defaults.shortcut(desktop.g.globalKeyShowWindow).isEmpty());
        QVERIFY(desktop.grabber->grabbed.isEmpty());
        QVERIFY(!desktop.center.hotKeyWithIdentifier(desktop.g.globalKeyShowWindow));
    }

    // A combination the recorder cannot bind is said under it, and the note goes
    // when a shortcut that works is recorded.
    void unavailableShortcutIsShownAsSuch()
    {
        Desktop desktop;
        desktop.grabber->heldElsewhere = {ctrlAltH};
        QLabel* status = desktop.status("showWindowStatus");
        QVERIFY(status->isHidden());

        record(desktop.pane.showWindowRecorderControl, ctrlAltH);
        QVERIFY(!status->isHidden());
        QVERIFY2(status->text().startsWith("Another program holds") && status->text().endsWith("No shortcut is set."),
                 qPrintable(status->text()));
        QVERIFY(!desktop.center.hotKeyWithIdentifier(desktop.g.globalKeyShowWindow));

        record(desktop.pane.showWindowRecorderControl, ctrlAltK);
        QVERIFY(status->isHidden());

        // The paste history's shortcut may not be the main window's.
        QLabel* other = desktop.status("pasteHistoryStatus");
        record(desktop.pane.pasteHistoryRecorderControl, ctrlAltK);
        QVERIFY(!other->isHidden());
        QVERIFY2(other->text().contains("Quillo's other shortcut"), qPrintable(other->text()));
        QVERIFY(desktop.pane.pasteHistoryRecorderControl->keySequence().isEmpty());
        record(desktop.pane.pasteHistoryRecorderControl, ctrlAltP);
        QVERIFY(other->isHidden());

        // Nor may the pause's be either of the two.
        QLabel* pause = desktop.status("pauseCaptureStatus");
        for (const QKeyCombination taken : {ctrlAltK, ctrlAltP}) {
            record(desktop.pane.pauseCaptureRecorderControl, taken);
            QVERIFY2(pause->text().contains("Quillo's other shortcut"), qPrintable(pause->text()));
            QVERIFY(desktop.pane.pauseCaptureRecorderControl->keySequence().isEmpty());
        }
        record(desktop.pane.pauseCaptureRecorderControl,
               QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Z));
        QVERIFY(pause->isHidden());
        QCOMPARE(desktop.pane.pauseCaptureRecorderControl->keySequence(), QKeySequence("Ctrl+Alt+Z"));
    }

    // A desktop that refuses to bind the shortcuts (a portal) is said in the
    // pane and as a notification, until it binds them.
    void desktopRefusalIsShown()
    {
        Desktop desktop;
        record(desktop.pane.showWindowRecorderControl, ctrlAltK);
        QLabel* status = desktop.status("showWindowStatus");
        QVERIFY(status->isHidden());

        emit desktop.grabber->refusedByDesktop("Unable to open /proc/42/root");
        QVERIFY(!status->isHidden());
        QVERIFY2(status->text().contains("The desktop refused") && status->text().contains("/proc/42/root"),
                 qPrintable(status->text()));
        QVERIFY(desktop.status("pasteHistoryStatus")->isHidden()); // no shortcut set there
        QCOMPARE(desktop.notifier.delivered.size(), 1);
        QVERIFY(desktop.notifier.delivered.first().second.contains("/proc/42/root"));

        emit desktop.grabber->boundByDesktop();
        QVERIFY(status->isHidden());
    }

    // On a Wayland desktop the pane says what the shortcuts do there: with the
    // portal, that the desktop lists them; without it, what to bind instead.
    void waylandHintSaysWhatToDo()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-none");
        // No portal to ask: no bus there.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        auto hint = [](const PreferencesShortcutViewController& pane) {
            return pane.findChild<QLabel*>("shortcutHint")->text();
        };
        Desktop desktop;
        const QString withPortal = hint(desktop.pane);
        QVERIFY2(withPortal.contains("desktop's shortcut settings"), qPrintable(withPortal));
        UserDefaultsController defaults{desktop.conf};
        const PreferencesShortcutViewController unbound{desktop.tm, nullptr, nullptr, &defaults};
        const QString withoutKeys = hint(unbound);
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY2(withoutKeys.contains("quillo paste-history"), qPrintable(withoutKeys));
    }

    // A recorded shortcut that would be refused replaces nothing: the working one
    // stays stored, bound and shown, and the pane says why.
    void refusedRecordingKeepsTheWorkingShortcut_data()
    {
        QTest::addColumn<QKeyCombination>("recorded");
        QTest::addColumn<QString>("said");
        QTest::newRow("held by another program") << ctrlAltH << "Another program holds Ctrl+Alt+H";
        QTest::newRow("the other shortcut") << ctrlAltP << "Ctrl+Alt+P is Quillo's other shortcut";
        QTest::newRow("a plain key") << QKeyCombination(Qt::Key_V) << "V would take the key from every program";
        QTest::newRow("Shift and a key") << QKeyCombination(Qt::ShiftModifier, Qt::Key_V)
                                         << "Shift+V would take the key from every program";
    }
    void refusedRecordingKeepsTheWorkingShortcut()
    {
        QFETCH(QKeyCombination, recorded);
        QFETCH(QString, said);
        Desktop desktop("[values]\nglobalShowWindow=Ctrl+Alt+K\nglobalPasteHistory=Ctrl+Alt+P\n");
        desktop.grabber->heldElsewhere = {ctrlAltH};
        const QByteArray stored = [&] {
            QFile file(desktop.conf);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        ShortcutRecorder* recorder = desktop.pane.showWindowRecorderControl;
        record(recorder, recorded);
        QLabel* status = desktop.status("showWindowStatus");
        QVERIFY(!status->isHidden());
        QVERIFY2(status->text().contains(said) && status->text().contains("Ctrl+Alt+K stays the shortcut"),
                 qPrintable(status->text()));
        QCOMPARE(recorder->keySequence(), QKeySequence(ctrlAltK));
        QFile file(desktop.conf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlAltK, ctrlAltP}));
        // The hot key still works once the recording is given up.
        if (recorder->isRecording()) {
            press(recorder, QKeyCombination(Qt::Key_Escape));
        }
        desktop.delegate.copyWindow()->hide();
        desktop.grabber->press(ctrlAltK);
        QTRY_VERIFY(desktop.delegate.copyWindow()->isVisible());
        // A shortcut that works replaces it, and the note goes.
        record(recorder, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J));
        QVERIFY(status->isHidden());
        QCOMPARE(desktop.defaults.shortcut(desktop.g.globalKeyShowWindow), QKeySequence("Ctrl+Alt+J"));
    }

    // A shortcut stored before the pane exists, or elsewhere since, shows in it;
    // one that could not be bound at start is said at once.
    void storedShortcutsShow()
    {
        Desktop desktop;
        desktop.grabber->heldElsewhere = {ctrlAltH};
        desktop.defaults.setShortcut(desktop.g.globalKeyPasteHistory, QKeySequence(ctrlAltK));
        QCOMPARE(desktop.pane.pasteHistoryRecorderControl->keySequence(), QKeySequence(ctrlAltK));
        desktop.defaults.setShortcut(desktop.g.globalKeyShowWindow, QKeySequence(ctrlAltH));

        PreferencesShortcutViewController later(desktop.tm, nullptr, &desktop.center, &desktop.defaults);
        QCOMPARE(later.showWindowRecorderControl->keySequence(), QKeySequence(ctrlAltH));
        QCOMPARE(later.pasteHistoryRecorderControl->keySequence(), QKeySequence(ctrlAltK));
        QVERIFY(!later.problem(desktop.g.globalKeyShowWindow).isEmpty());
        QVERIFY(later.problem(desktop.g.globalKeyPasteHistory).isEmpty());
    }

    // A value of the file that is refused or is no key combination is said
    // under its recorder, as a key that another program holds is.
    void fileValuesThatCannotBeBoundAreShown_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("said");
        QTest::newRow("plain key") << QByteArray("A") << "A"
                                   << "would take the key from every program";
        QTest::newRow("Shift+key") << QByteArray("Shift+V") << "Shift+V"
                                   << "would take the key from every program";
        QTest::newRow("not a key") << QByteArray("Ctrl+Frobnicate") << ""
                                   << "“Ctrl+Frobnicate” in ";
    }
    void fileValuesThatCannotBeBoundAreShown()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, shown);
        QFETCH(QString, said);
        Desktop desktop("[values]\nglobalShowWindow=" + value + "\n");
        QCOMPARE(desktop.pane.showWindowRecorderControl->keySequence().toString(), shown);
        QVERIFY(desktop.grabber->grabbed.isEmpty());
        QLabel* status = desktop.status("showWindowStatus");
        QVERIFY(!status->isHidden());
        QVERIFY2(status->text().contains(said), qPrintable(status->text()));
    }

    // A shortcut that the file cannot take is neither shown nor bound: the one
    // that still works stays, and why is said under it.
    void unwritableFileKeepsTheWorkingShortcut()
    {
        Desktop desktop;
        ShortcutRecorder* recorder = desktop.pane.showWindowRecorderControl;
        record(recorder, ctrlAltK);
        QLabel* status = desktop.status("showWindowStatus");
        {
            FullDisk full;
            record(recorder, ctrlAltH);
            QCOMPARE(recorder->keySequence(), QKeySequence(ctrlAltK));
            QVERIFY2(status->text().contains("cannot be written") && status->text().contains("Ctrl+Alt+K stays"),
                     qPrintable(status->text()));
            QVERIFY(!status->isHidden());
            QTest::keyClick(recorder, Qt::Key_Backspace);
            QCOMPARE(recorder->keySequence(), QKeySequence(ctrlAltK));
            QVERIFY2(status->text().contains("could not be removed"), qPrintable(status->text()));
        }
        QCOMPARE(desktop.defaults.shortcut(desktop.g.globalKeyShowWindow), QKeySequence(ctrlAltK));
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlAltK}));
        record(recorder, ctrlAltH);
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlAltH}));
        QVERIFY(status->isHidden());
    }

    // A shortcuts.conf that turned into a folder is said as such; the shortcuts
    // bound from the file before show and stay, and nothing is saved.
    void shortcutsFileThatIsAFolder()
    {
        Desktop desktop("[values]\nglobalShowWindow=Ctrl+Alt+K\nglobalPasteHistory=Ctrl+Alt+P\n");
        QVERIFY(QFile::remove(desktop.conf));
        QVERIFY(QDir().mkdir(desktop.conf));
        desktop.pane.show();
        const std::pair<ShortcutRecorder*, QKeyCombination> fields[] = {
            {desktop.pane.showWindowRecorderControl, ctrlAltK}, {desktop.pane.pasteHistoryRecorderControl, ctrlAltP}};
        for (const auto& [recorder, bound] : fields) {
            QCOMPARE(recorder->keySequence(), QKeySequence(bound));
        }
        QLabel* status = desktop.status("showWindowStatus");
        QVERIFY(!status->isHidden());
        QVERIFY2(status->text().contains("no file Quillo can read") && status->text().contains("Ctrl+Alt+K stays"),
                 qPrintable(status->text()));
        QVERIFY2(desktop.status("pasteHistoryStatus")->text().contains("Ctrl+Alt+P stays"),
                 qPrintable(desktop.status("pasteHistoryStatus")->text()));

        record(desktop.pane.showWindowRecorderControl, ctrlAltH);
        QCOMPARE(desktop.pane.showWindowRecorderControl->keySequence(), QKeySequence(ctrlAltK));
        QCOMPARE(desktop.grabber->grabbed, QList<QKeyCombination>({ctrlAltK, ctrlAltP}));
        QVERIFY(QFileInfo(desktop.conf).isDir());
        QVERIFY2(status->text().contains("Ctrl+Alt+K stays"), qPrintable(status->text()));
    }

    // A recording pauses the hot keys, so that Quillo's own shortcut reaches it
    // as keys (and is then said to be taken).
    void recordingPausesTheHotKeys()
    {
        Desktop desktop;
        record(desktop.pane.showWindowRecorderControl, ctrlAltK);
        desktop.delegate.copyWindow()->hide();
        ShortcutRecorder* recorder = desktop.pane.pasteHistoryRecorderControl;
        QTest::keyClick(recorder, Qt::Key_Space);
        QVERIFY(desktop.grabber->isPaused());
        desktop.grabber->press(ctrlAltK);
        QVERIFY(!desktop.delegate.copyWindow()->isVisible());
        press(recorder, ctrlAltK);
        QVERIFY(!recorder->isRecording());
        QVERIFY(!desktop.grabber->isPaused());
        QVERIFY2(desktop.status("pasteHistoryStatus")->text().contains("Quillo's other shortcut"),
                 qPrintable(desktop.status("pasteHistoryStatus")->text()));
        desktop.grabber->press(ctrlAltK);
        QTRY_VERIFY(desktop.delegate.copyWindow()->isVisible());
    }

    // Until a recording starts, the window's keys keep their meaning; a recording
    // takes only what a global shortcut can use, and Escape gives it up.
    void keysThatAreNotRecorded()
    {
        Desktop desktop;
        desktop.pane.show();
        QVERIFY(QTest::qWaitForWindowActive(&desktop.pane));
        ShortcutRecorder* recorder = desktop.pane.showWindowRecorderControl;
        recorder->setFocus();
        QShortcut closing(QKeySequence(Qt::ControlModifier | Qt::Key_W), &desktop.pane);
        QSignalSpy closed(&closing, &QShortcut::activated);
        press(recorder, QKeyCombination(Qt::ControlModifier, Qt::Key_W));
        QCOMPARE(closed.size(), 1);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(recorder, &escape);
        QVERIFY(!escape.isAccepted()); // left to the window, which closes

        QTest::keyClick(recorder, Qt::Key_Return);
        QVERIFY(recorder->isRecording());
        for (const QKeyCombination combination :
             {QKeyCombination(Qt::Key_V), QKeyCombination(Qt::ShiftModifier, Qt::Key_V),
              QKeyCombination(Qt::ControlModifier, Qt::Key_Control)}) {
            press(recorder, combination);
        }
        QVERIFY(recorder->isRecording());
        press(recorder, QKeyCombination(Qt::Key_Escape));
        QVERIFY(!recorder->isRecording());
        QVERIFY(recorder->keySequence().isEmpty());
        QVERIFY(desktop.defaults.shortcut(desktop.g.globalKeyShowWindow).isEmpty());
        QCOMPARE(closed.size(), 1);

        QTest::keyClick(recorder, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), desktop.pane.pasteHistoryRecorderControl);
    }

    void usableGlobalShortcuts_data()
    {
        QTest::addColumn<QKeyCombination>("combination");
        QTest::addColumn<bool>("usable");
        QTest::newRow("Ctrl+Shift+V") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V) << true;
        QTest::newRow("Alt+Space") << QKeyCombination(Qt::AltModifier, Qt::Key_Space) << true;
        QTest::newRow("Meta+V") << QKeyCombination(Qt::MetaModifier, Qt::Key_V) << true;
        QTest::newRow("F9") << QKeyCombination(Qt::Key_F9) << true;
        QTest::newRow("Shift+F9") << QKeyCombination(Qt::ShiftModifier, Qt::Key_F9) << true;
        QTest::newRow("V") << QKeyCombination(Qt::Key_V) << false;
        QTest::newRow("Shift+V") << QKeyCombination(Qt::ShiftModifier, Qt::Key_V) << false;
        QTest::newRow("Return") << QKeyCombination(Qt::Key_Return) << false;
        QTest::newRow("Ctrl alone") << QKeyCombination(Qt::ControlModifier, Qt::Key_Control) << false;
        QTest::newRow("unknown key") << QKeyCombination(Qt::ControlModifier, Qt::Key_unknown) << false;
    }
    void usableGlobalShortcuts()
    {
        QFETCH(QKeyCombination, combination);
        QFETCH(bool, usable);
        QCOMPARE(HotKey::isUsableGlobalShortcut(combination), usable);
    }

    // A refused shortcut's warning stays readable on a dark desktop, and on a
    // light one again when the desktop turns back.
    void warningsReadOnADarkDesktop()
    {
        DarkPalette dark;
        Desktop desktop;
        for (const QPalette& palette : {QApplication::palette(), dark.original}) {
            QApplication::setPalette(palette);
            QCoreApplication::processEvents();
            for (const char* name : {"showWindowStatus", "pasteHistoryStatus"}) {
                QLabel* status = desktop.status(name);
                status->ensurePolished();
                const double ratio = Contrast::ratio(status->palette().color(status->foregroundRole()),
                                                     status->palette().color(QPalette::Window));
                QVERIFY2(ratio >= Contrast::minimumForText, qPrintable(QString::number(ratio)));
                QVERIFY(status->palette().color(status->foregroundRole()).red() > 150);
            }
        }
    }
};

QTEST_MAIN(ShortcutPaneTest)
#include "shortcut_pane_test.moc"
