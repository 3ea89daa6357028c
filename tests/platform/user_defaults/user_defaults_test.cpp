/*
 * Checks that UserDefaultsController reads shortcuts from an INI file at a given path, writes them
 * back, and reports changes. Key paths with a dot map to a group and key in the file: for example,
 * "values.globalPasteHistory" becomes "[values]" with "globalPasteHistory=". Each test builds its
 * own controller on a file in a per-test temporary folder. A second controller opened on the same
 * path shows what actually reached the disk. A FullDisk object held in a scope makes the stores
 * inside it fail, so the test can check that nothing changes in memory or in the file.
 */
#include "support/FullDisk.h"

#include "platform/UserDefaultsController.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Key paths as the controller takes them; the part before the dot is the INI group.
const QString showWindow = QStringLiteral("values.globalShowWindow");
const QString pasteHistory = QStringLiteral("values.globalPasteHistory");

// QVERIFY and QCOMPARE return from this helper on failure and record the failure against the
// running test.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}
} // namespace

// Files live in dir_, which QTemporaryDir removes when the test object is destroyed.
class UserDefaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Every file a test opens sits in the temporary folder, so no test touches real user settings.
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    // A file written by hand before the first start is what the program reads;
    // text that names no key reads as no shortcut.
    void readsHandWrittenFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QKeySequence>("showWindow");
        QTest::addColumn<QKeySequence>("pasteHistory");
        QTest::addColumn<QString>("unreadable"); // of showWindow
        const QKeySequence none;
        // Keys are spelled in the portable text form QKeySequence reads, with modifiers before the
        // key.
        QTest::newRow("both") << QByteArray(
            "[values]\nglobalShowWindow=Ctrl+Shift+C\nglobalPasteHistory=Ctrl+Shift+V\n")
                              << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)
                              << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V) << QString();
        QTest::newRow("one") << QByteArray("[values]\nglobalPasteHistory=Meta+Alt+F5\n") << none
                             << QKeySequence(Qt::META | Qt::ALT | Qt::Key_F5) << QString();
        // An unquoted comma makes a list of an INI value: the shortcut is the whole text.
        QTest::newRow("comma") << QByteArray("[values]\nglobalShowWindow=Ctrl+,\nglobalPasteHistory=Ctrl+Shift+, \n")
                               << QKeySequence(Qt::CTRL | Qt::Key_Comma)
                               << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma) << QString();
        QTest::newRow("quoted comma") << QByteArray("[values]\nglobalShowWindow=\"Alt+,\"\n")
                                      << QKeySequence(Qt::ALT | Qt::Key_Comma) << none << QString();
        // Empty contents mean nothing is written, so the controller opens a path with no file
        // behind it.
        QTest::newRow("no file") << QByteArray() << none << none << QString();
        // An empty value is read as no shortcut, and the last check of the test below shows it is
        // not reported as unreadable.
        QTest::newRow("not a key") << QByteArray("[values]\nglobalShowWindow=Ctrl+Frobnicate\nglobalPasteHistory=\n")
                                   << none << none << "Ctrl+Frobnicate";
        QTest::newRow("modifiers only") << QByteArray("[values]\nglobalShowWindow=Ctrl+Shift\n") << none << none
                                        << "Ctrl+Shift";
        // The explicit length keeps the bytes past the embedded zero byte, which would otherwise
        // end the array.
        QTest::newRow("not INI") << QByteArray("\xff\xfe\0\x01garbage", 12) << none << none << QString();
    }
    void readsHandWrittenFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QKeySequence, showWindow);
        QFETCH(QKeySequence, pasteHistory);
        QFETCH(QString, unreadable);
        // The data tag names the file, so each row gets a fresh file.
        const QString file = path(QTest::currentDataTag() + QStringLiteral(".conf"));
        if (!contents.isEmpty()) {
            writeFile(file, contents);
        }
        const UserDefaultsController defaults(file);
        QCOMPARE(defaults.shortcut(::showWindow), showWindow);
        QCOMPARE(defaults.shortcut(::pasteHistory), pasteHistory);
        QCOMPARE(defaults.unreadableText(::showWindow), unreadable);
        // No row puts unreadable text under pasteHistory, so this must be empty in every case.
        QVERIFY(defaults.unreadableText(::pasteHistory).isEmpty());
    }

    // Storing writes portable text that another reader of the file sees; the
    // signal names the key path, and only a real change sends it.
    void storesAndSignalsChanges()
    {
        const QString file = path("store.conf");
        UserDefaultsController defaults(file);
        QSignalSpy changed(&defaults, &UserDefaultsController::valueChanged);
        const QKeySequence ctrlShiftV(Qt::CTRL | Qt::SHIFT | Qt::Key_V);

        defaults.setShortcut(pasteHistory, ctrlShiftV);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.takeFirst().at(0).toString(), pasteHistory);
        // A new controller on the same path proves the value was written to disk, not just kept in
        // memory.
        QCOMPARE(UserDefaultsController(file).shortcut(pasteHistory), ctrlShiftV);
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().contains("[values]\nglobalPasteHistory=Ctrl+Shift+V"));

        // takeFirst left the spy empty, so the count below covers only these two calls: storing
        // the same value again, and clearing a key that was never set.
        defaults.setShortcut(pasteHistory, ctrlShiftV);
        defaults.setShortcut(showWindow, QKeySequence());
        QCOMPARE(changed.count(), 0);

        defaults.setShortcut(pasteHistory, QKeySequence());
        QCOMPARE(changed.count(), 1);
        QVERIFY(UserDefaultsController(file).shortcut(pasteHistory).isEmpty());
        // Clearing removes the key from the file instead of storing an empty value.
        QVERIFY(!QSettings(file, QSettings::IniFormat).contains("values/globalPasteHistory"));
    }

    // A file that cannot be written keeps what it held and sends no change; the
    // change that failed is not read back, nor written with a later one.
    void unwritableFileChangesNothing()
    {
        const QKeySequence ctrlF1(Qt::CTRL | Qt::Key_F1);
        const QKeySequence ctrlF2(Qt::CTRL | Qt::Key_F2);
        const QString blocked = path("blocked/shortcuts.conf");
        // A plain file sits where the folder should be, so the settings file cannot be created.
        writeFile(path("blocked"), "a file where the folder should be");
        UserDefaultsController nowhere(blocked);
        QSignalSpy nothing(&nowhere, &UserDefaultsController::valueChanged);
        QVERIFY(!nowhere.setShortcut(showWindow, ctrlF1));
        QCOMPARE(nothing.count(), 0);
        // The failed store is not held in memory either.
        QVERIFY(nowhere.shortcut(showWindow).isEmpty());

        const QString file = path("full.conf");
        UserDefaultsController defaults(file);
        // This store is made before the spy exists, so it is not counted.
        QVERIFY(defaults.setShortcut(showWindow, ctrlF1));
        QSignalSpy changed(&defaults, &UserDefaultsController::valueChanged);
        {
            // Only while this object is in scope do the two stores fail.
            FullDisk full;
            QVERIFY(!defaults.setShortcut(showWindow, ctrlF2));
            QVERIFY(!defaults.setShortcut(pasteHistory, ctrlF2));
        }
        QCOMPARE(changed.count(), 0);
        QCOMPARE(defaults.shortcut(showWindow), ctrlF1);
        QVERIFY(defaults.shortcut(pasteHistory).isEmpty());
        // A store that succeeds after the failures must write its own key only.
        QVERIFY(defaults.setShortcut(pasteHistory, QKeySequence(Qt::ALT | Qt::Key_F3)));
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray written = raw.readAll();
        // The file is printed on failure; neither failed Ctrl+F2 store may have come along with
        // this write.
        QVERIFY2(written.contains("globalShowWindow=Ctrl+F1") && !written.contains("F2"), written.constData());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "user_defaults_test.moc"
