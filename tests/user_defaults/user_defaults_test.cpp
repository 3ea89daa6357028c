/*
 * Tests the controller that keeps global shortcuts in an INI file. It must read files written by
 * hand and write values back as portable text under a [values] group. Each real change must send a
 * signal naming the dotted key path. A path such as values.globalPasteHistory maps to
 * values/globalPasteHistory in QSettings terms. All files live in one temporary folder owned by
 * the test object.
 */
#include "platform/UserDefaultsController.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Key paths used both to read and to set shortcuts, and the string the valueChanged signal
// carries.
const QString showWindow = QStringLiteral("values.globalShowWindow");
const QString pasteHistory = QStringLiteral("values.globalPasteHistory");

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}
} // namespace

class UserDefaultsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    // A file written by hand before the first start is what the program reads;
    // text that names no key reads as no shortcut.
    void readsHandWrittenFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QKeySequence>("showWindow");
        QTest::addColumn<QKeySequence>("pasteHistory");
        const QKeySequence none;
        QTest::newRow("both") << QByteArray("[values]\nglobalShowWindow=Ctrl+Shift+C\nglobalPasteHistory=Ctrl+Shift+V\n")
                              << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)
                              << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V);
        QTest::newRow("one") << QByteArray("[values]\nglobalPasteHistory=Meta+Alt+F5\n") << none
                             << QKeySequence(Qt::META | Qt::ALT | Qt::Key_F5);
        // Empty contents write no file, so the controller starts from a path that does not exist.
        QTest::newRow("no file") << QByteArray() << none << none;
        QTest::newRow("not a key") << QByteArray("[values]\nglobalShowWindow=Ctrl+Frobnicate\nglobalPasteHistory=\n")
                                   << none << none;
        // Bytes that are not INI text, with a NUL among them, must read as no shortcut instead of
        // failing.
        QTest::newRow("not INI") << QByteArray("\xff\xfe\0\x01garbage", 12) << none << none;
    }
    void readsHandWrittenFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QKeySequence, showWindow);
        QFETCH(QKeySequence, pasteHistory);
        // Each row's file is named after its data tag, so rows sharing dir_ never see each other's
        // files.
        const QString file = path(QTest::currentDataTag() + QStringLiteral(".conf"));
        if (!contents.isEmpty()) {
            writeFile(file, contents);
        }
        const UserDefaultsController defaults(file);
        QCOMPARE(defaults.shortcut(::showWindow), showWindow);
        QCOMPARE(defaults.shortcut(::pasteHistory), pasteHistory);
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
        QCOMPARE(UserDefaultsController(file).shortcut(pasteHistory), ctrlShiftV);
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().contains("[values]\nglobalPasteHistory=Ctrl+Shift+V"));

        // Setting the value already held, and clearing a shortcut that was never set, are both no
        // change. The count stays at zero because the first signal was already taken.
        defaults.setShortcut(pasteHistory, ctrlShiftV);
        defaults.setShortcut(showWindow, QKeySequence());
        QCOMPARE(changed.count(), 0);

        // Clearing removes the key from the file instead of writing an empty value.
        defaults.setShortcut(pasteHistory, QKeySequence());
        QCOMPARE(changed.count(), 1);
        QVERIFY(UserDefaultsController(file).shortcut(pasteHistory).isEmpty());
        QVERIFY(!QSettings(file, QSettings::IniFormat).contains("values/globalPasteHistory"));
    }

    // A file that cannot be written keeps what it held and sends no change.
    void unwritableFileChangesNothing()
    {
        const QString file = path("blocked/shortcuts.conf");
        // A plain file where the folder should be leaves the settings path impossible to create,
        // so the write fails.
        writeFile(path("blocked"), "a file where the folder should be");
        UserDefaultsController defaults(file);
        QSignalSpy changed(&defaults, &UserDefaultsController::valueChanged);
        defaults.setShortcut(showWindow, QKeySequence(Qt::CTRL | Qt::Key_F1));
        QCOMPARE(changed.count(), 0);
        // The refused value is not kept in memory either.
        QVERIFY(defaults.shortcut(showWindow).isEmpty());
    }
};

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "user_defaults_test.moc"
