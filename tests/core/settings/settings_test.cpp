/*
 * Tests Settings, a key-value store whose known keys each have a type (integer, text or text
 * list), a range and a default, with key names taken from Variables::shared(). The tests cover
 * reads before and after insertDefaults(), which values each kind of key accepts, when the changed
 * signal fires, a save and load through a file, values in a file that are skipped and logged, and
 * saves that fail without touching the old file. readFile and writeFile reach the disk directly,
 * so the tests can check files without going through Settings.
 */
#include "support/ConsoleCapture.h"
#include "support/FullDisk.h"

#include "core/Settings.h"
#include "core/Variables.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Returns an empty array when the file cannot be opened, so a missing file compares the same as an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return only from this helper on failure; QtTest still records the failure
// against the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsFillTheMissingKeysButNoList()
    {
        const Variables& g = Variables::shared();
        Settings settings;
        // A known key reads its default while nothing is stored for it, so reads never depend on
        // insertDefaults() having run.
        QCOMPARE(settings.integer(g.wordLimits), 2000); // read before any is stored
        settings.insertDefaults();
        // Sixteen entries are stored, and the keyword list is not among them, as the last two
        // checks show.
        QCOMPARE(settings.size(), 16);
        // Stored defaults are qint64, the same type a written integer is kept as.
        QCOMPARE(settings.value(g.wordLimits), QVariant(qint64(2000)));
        QCOMPARE(settings.value(g.keepClipboard), QVariant(qint64(1)));
        QCOMPARE(settings.value(g.keepDays), QVariant(qint64(0)));
        QCOMPARE(settings.value(g.maxCopies), QVariant(qint64(0)));
        QCOMPARE(settings.value(g.lastICloudAccount), QVariant(QString()));
        QVERIFY(!settings.contains(g.keywords));
        QCOMPARE(settings.textList(g.keywords), QStringList());
    }

    // What a key accepts, and what it reads after a write of that value.
    void writesOfEachKey_data()
    {
        const Variables& g = Variables::shared();
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QVariant>("reads");
        // A plain int is accepted and read back as qint64.
        QTest::newRow("flag on") << g.useMenulet << QVariant(1) << true << QVariant(qint64(1));
        // For a flag, 2 is outside its range; the refused write leaves the read at 0.
        QTest::newRow("flag out of range") << g.useMenulet << QVariant(qint64(2)) << false << QVariant(qint64(0));
        // Neither text nor a double is taken for an integer key, even when it would convert to 1.
        QTest::newRow("flag as text") << g.useLargeFont << QVariant("1") << false << QVariant(qint64(0));
        QTest::newRow("flag as fraction") << g.useLargeFont << QVariant(1.0) << false << QVariant(qint64(0));
        QTest::newRow("word limit lowest") << g.wordLimits << QVariant(1) << true << QVariant(qint64(1));
        // The word limit takes 1 through 1000000; a refused 0 or 1000001 leaves the default of
        // 2000.
        QTest::newRow("word limit zero") << g.wordLimits << QVariant(0) << false << QVariant(qint64(2000));
        QTest::newRow("word limit highest") << g.wordLimits << QVariant(1000000) << true << QVariant(qint64(1000000));
        QTest::newRow("word limit above") << g.wordLimits << QVariant(1000001) << false << QVariant(qint64(2000));
        QTest::newRow("size limit negative") << g.sizeLimits << QVariant(-5) << false << QVariant(qint64(0));
        // 2^63 as quint64 does not fit in qint64 and is refused.
        QTest::newRow("size limit unsigned huge")
            << g.sizeLimits << QVariant(quint64(1) << 63) << false << QVariant(qint64(0));
        QTest::newRow("account") << g.iCloudAccount << QVariant("_alice") << true << QVariant("_alice");
        QTest::newRow("account as number") << g.iCloudAccount << QVariant(7) << false << QVariant(QString());
        QTest::newRow("keywords") << g.keywords << QVariant(QStringList{"pin"}) << true << QVariant(QStringList{"pin"});
        QTest::newRow("keywords as text") << g.keywords << QVariant("pin") << false << QVariant(QStringList());
        // A key outside the table takes any value and keeps its type, here the double 2.5.
        QTest::newRow("key outside the table") << "SomeOtherKey" << QVariant(2.5) << true << QVariant(2.5);
    }
    void writesOfEachKey()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QFETCH(QVariant, reads);
        Settings settings;
        settings.insertDefaults();
        QCOMPARE(settings.insert(key, value), accepted);
        // Settings::key returns null for a key outside the table, so that case is compared by raw
        // value.
        const Settings::Key* entry = Settings::key(key);
        if (!entry) {
            QCOMPARE(settings.value(key), reads);
        } else if (entry->type == Settings::Type::Integer) {
            QCOMPARE(settings.integer(key), reads.toLongLong());
            // Every integer key is stored as LongLong, whatever integer type was written.
            QCOMPARE(settings.value(key).typeId(), int(QMetaType::LongLong));
        } else if (entry->type == Settings::Type::Text) {
            QCOMPARE(settings.text(key), reads.toString());
        } else {
            QCOMPARE(settings.textList(key), reads.toStringList());
        }
    }

    void changedIsToldOncePerRealChange()
    {
        const Variables& g = Variables::shared();
        Settings settings;
        QSignalSpy changed(&settings, &Settings::changed);
        // Defaults written into empty settings read the same as before, so no signal fires.
        settings.insertDefaults(); // reads as before
        QCOMPARE(changed.size(), 0);

        settings.insert(g.useLargeFont, qint64(1));
        // An int 1 equals the stored qint64 1, so of the four writes only the first changes what
        // is read.
        settings.insert(g.useLargeFont, 1); // the same number in another integer type
        settings.insert(g.useLargeFont, qint64(1));
        settings.insert(g.useLargeFont, qint64(7)); // refused
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.takeFirst().first().toString(), g.useLargeFont);

        Settings fresh;
        QSignalSpy freshChanged(&fresh, &Settings::changed);
        // On fresh settings, storing the default or an empty list changes no read, so nothing
        // fires.
        fresh.insert(g.wordLimits, 2000); // the default, now stored: reads the same
        fresh.insert(g.keywords, QStringList());
        QCOMPARE(freshChanged.size(), 0);
        fresh.insert(g.keywords, QStringList{"pin"});
        // The first write of an unknown key fires and the identical second one does not; together
        // with the keyword write that makes two.
        fresh.insert("SomeOtherKey", "a");
        fresh.insert("SomeOtherKey", "a");
        QCOMPARE(freshChanged.size(), 2);
    }

    void everyKeySurvivesTheFile()
    {
        const Variables& g = Variables::shared();
        QTemporaryDir dir;
        const QString path = dir.filePath("snapso.settings");
        Settings written;
        for (const Settings::Key& key : Settings::keys()) {
            // Takes each integer key's maximum unless that is its default, in which case it takes
            // the minimum; for the word limit (default 2000) this gives 1000000.
            const qint64 number = key.defaultValue == QVariant(key.maximum) ? key.minimum : key.maximum;
            const QVariant value = key.type == Settings::Type::Integer ? QVariant(number)
                                   : key.type == Settings::Type::Text  ? QVariant("_" + key.name)
                                                                       : QVariant(QStringList{"a", key.name});
            QVERIFY(written.insert(key.name, value));
        }
        written.insert("SomeOtherKey", "kept as it came");
        const Done saved = written.save(path);
        QVERIFY2(saved, qPrintable(saved.failure().message));
        // 0x0077 masks the group and other permission bits, so the saved file must be open to its
        // owner only.
        QCOMPARE(QFile(path).permissions() & 0x0077, QFileDevice::Permissions());

        Settings read;
        read.insertDefaults();
        QSignalSpy changed(&read, &Settings::changed);
        read.load(path);
        QCOMPARE(read.values(), written.values());
        // Numbers read back from the file are qint64, not the double a JSON parser would give.
        QCOMPARE(read.value(g.wordLimits).typeId(), int(QMetaType::LongLong));
        // Each known key and the extra key are expected to fire changed once while loading.
        QCOMPARE(changed.size(), Settings::keys().size() + 1);
    }

    // Values the keys cannot hold are left out one by one and named in the log;
    // the rest of the file is read.
    void unusableValuesOfAFileAreNamedAndSkipped()
    {
        const Variables& g = Variables::shared();
        QTemporaryDir dir;
        const QString path = dir.filePath("snapso.settings");
        // 2.5 is not an integer, 9e15 is refused for the size limit, and a list holding a number
        // is refused as a whole rather than filtered; only the menulet flag should be kept.
        writeFile(path, R"({"SnapsoUserDefaultsWordLimits": 2.5, "SnapsoUserDefaultsSizeLimits": 9e15,
                            "SnapsoUserDefaultsKeywords": ["pin", 3], "SnapsoUserDefaultsUseMenulet": 1})");
        Settings settings;
        ConsoleCapture console;
        settings.load(path);
        // values() holds only stored entries, and no defaults were inserted, so just the one valid
        // value appears.
        QCOMPARE(settings.values(), QVariantMap({{g.useMenulet, qint64(1)}}));
        const QString log = console.text();
        for (const QString& key : {g.wordLimits, g.sizeLimits, g.keywords}) {
            // Each skipped key needs its own log line starting "settings: <key> is not a".
            QVERIFY2(log.contains("settings: " + key + " is not a"), qPrintable(log));
        }
    }

    void anUnwritableFileIsReportedAndTheOldOneKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("snapso.settings");
        writeFile(path, "{}");
        Settings settings;
        settings.insertDefaults();
        {
            // The save happens while FullDisk is alive and must fail as a Storage failure with a
            // message; the scope ends before the old file is checked.
            FullDisk full;
            const Done saved = settings.save(path);
            QVERIFY(!saved);
            QCOMPARE(saved.failure().kind, Failure::Kind::Storage);
            QVERIFY(!saved.failure().message.isEmpty());
        }
        // The earlier "{}" must survive the failed save.
        QCOMPARE(readFile(path), QByteArray("{}"));

        // A plain file where a folder should be makes the target path unusable, and the failure
        // must still carry a message.
        writeFile(dir.filePath("not-a-folder"), "x");
        const Done saved = settings.save(dir.filePath("not-a-folder/snapso.settings"));
        QVERIFY(!saved);
        QVERIFY(!saved.failure().message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "settings_test.moc"
