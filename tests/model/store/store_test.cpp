#include "support/FakePlatform.h"
#include "support/FullDisk.h"
#include "support/TestHome.h"

#include "base/Files.h"
#include "store/TaskManager.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <torven/TVNCore.h>
#include <unistd.h>

namespace {
QList<QVariantMap> copyEntries(int count, qint64 created)
{
    QList<QVariantMap> entries;
    for (int i = 0; i < count; ++i) {
        entries.append({{"created", created},
                        {"md5", QString("%1").arg(i, 32, 10, QChar('0'))},
                        {"content", QString("copy %1").arg(i)},
                        {"url", QString()},
                        {"curl", QString()}});
    }
    return entries;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A store of ours whose middle page is overwritten: what it says of itself
// reads well, some of its copies do not. Answers its bytes. With `logLeft` one
// more copy waits in its log, as a run that ended without closing it leaves it.
QByteArray damagedStore(const QString& path, bool logLeft = false)
{
    {
        CopyStore store;
        QList<Copy> copies;
        for (int i = 0; i < 3000; ++i) {
            copies.append(Copy{QString("copy number %1").arg(i), i, "", QString("%1").arg(i, 32, 10, QChar('0')), ""});
        }
        Done made = store.open(path);
        if (made) {
            made = store.insertCopies(copies).ok() ? Done() : Failure::storage("not stored");
        }
        if (!made) {
            qFatal("cannot make the store: %s", qPrintable(made.failure().message));
        }
    }
    if (logLeft) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA wal_autocheckpoint=0; INSERT INTO Copy (content, created, curl, md5, url)"
                     " VALUES ('left in the log', 5000, '', 'ffffffffffffffffffffffffffffffff', '');",
                     nullptr, nullptr, nullptr);
        const QByteArray file = readFile(path);
        const QByteArray log = readFile(path + "-wal");
        sqlite3_close(db);
        writeFile(path, file);
        writeFile(path + "-wal", log);
    }
    QByteArray bytes = readFile(path);
    const qsizetype middlePage = bytes.size() / 4096 / 2 * 4096;
    bytes.replace(middlePage, 4096, QByteArray(4096, '\xa5'));
    writeFile(path, bytes);
    return bytes;
}
} // namespace

class StoreTest : public QObject {
    Q_OBJECT

    struct Fixture {
        TestHome home;
        FakePasteboard pasteboard;
        NotificationCenter center;
        std::unique_ptr<TaskManager> tm;
        void start()
        {
            tm = std::make_unique<TaskManager>(TaskManager::Platform{&pasteboard, nullptr, nullptr, nullptr}, center);
            tm->launch();
        }
        void settle() const { QVERIFY(tm->waitUntilIdle(10000)); }
    };

    static QVariantMap firstStartDefaults()
    {
        Fixture f;
        f.start();
        return f.tm->d.values();
    }

private slots:
    void firstStartInsertsTheDefaults()
    {
        Fixture f;
        f.start();
        const Variables& g = Variables::shared();
        QCOMPARE(f.tm->d.size(), 16);
        QCOMPARE(f.tm->d.value(g.keepClipboard), QVariant(qint64(1)));
        QCOMPARE(f.tm->d.value(g.deleteEverywhere), QVariant(qint64(1)));
        QCOMPARE(f.tm->d.value(g.wordLimits), QVariant(qint64(2000)));
        QCOMPARE(f.tm->d.value(g.sizeLimits), QVariant(qint64(0)));
        QCOMPARE(f.tm->d.value(g.iCloudAccount), QVariant(QString()));
        for (const QString& key : {g.useNotification, g.useLargeFont, g.useMenulet, g.useKeywordsFilter,
                                   g.useAppsFilter, g.useHideAppIcon, g.useICloud}) {
            QCOMPARE(f.tm->d.value(key), QVariant(qint64(0)));
        }
        QVERIFY(QFileInfo(f.home.cacheFolder() + "/files").isDir());
        QVERIFY(QFileInfo(f.home.cacheFolder() + "/texts").isDir());
        QCOMPARE(QFileInfo(f.home.dataFolder()).permissions() & 0x0077, QFileDevice::Permissions());
    }

    void settingsSurviveARestartAndKeepUserValues()
    {
        Fixture f;
        const Variables& g = Variables::shared();
        writeFile(f.home.settingsPath(), QJsonDocument(QJsonObject{{g.wordLimits, 4000},
                                                                   {g.useMenulet, 1},
                                                                   {g.keywords, QJsonArray{"lunch", "pin", "lunch"}},
                                                                   {g.filteredApps, QJsonArray{}}})
                                             .toJson());
        f.start();
        QCOMPARE(f.tm->d.value(g.wordLimits), QVariant(qint64(4000)));
        QVERIFY(f.tm->settingIsOn(g.useMenulet));
        QCOMPARE(f.tm->keywords, QStringList({"lunch", "pin", "lunch"}));
        QVERIFY(f.tm->filteredApps.isEmpty());
        // Settings from before deletions could reach other computers: they do not.
        QCOMPARE(f.tm->d.value(g.deleteEverywhere), QVariant(qint64(0)));

        f.tm->saveSettings();
        QFile file(f.home.settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved.value(g.keywords).toArray().size(), 2); // duplicates dropped
        QCOMPARE(saved.value(g.wordLimits).toInt(), 4000);
        QCOMPARE(saved.size(), 18);
        QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
    }

    // A write that fails on a full disk leaves the file that was there: the
    // settings keep their filters, and no empty thumbnail is left behind.
    void aFullDiskKeepsWhatWasWritten()
    {
        Fixture f;
        const Variables& g = Variables::shared();
        writeFile(f.home.settingsPath(), QJsonDocument(QJsonObject{{g.keywords, QJsonArray{"lunch"}}}).toJson());
        f.start();
        f.tm->setKeywords("lunch,pin");
        const QByteArray before = readFile(f.home.settingsPath());
        const QString thumbnail = f.home.cacheFolder() + "/files/picture.png_32x32@2x.png";
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::green);
        {
            FullDisk full;
            f.tm->saveSettings();
            QVERIFY(!CopyCache::makeThumbnail(image, 32, thumbnail));
        }
        QCOMPARE(readFile(f.home.settingsPath()), before);
        QVERIFY(!QFileInfo::exists(thumbnail));

        // With room again both are written.
        f.tm->saveSettings();
        QVERIFY(readFile(f.home.settingsPath()).contains("pin"));
        QVERIFY(CopyCache::makeThumbnail(image, 32, thumbnail));
        QVERIFY(readFile(thumbnail).startsWith("\x89PNG"));
    }

    // Copying a file into the cache: a source that is not taken is told apart
    // from a target that could not be written, and the target stays as it was.
    void aFileCopySaysWhyItFailed()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("source.txt");
        const QString target = dir.filePath("target.txt");
        writeFile(source, "the bytes copied");
        writeFile(target, "what was there");
        const QString digest = QCryptographicHash::hash("the bytes copied", QCryptographicHash::Md5).toHex();
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(copyFileWithDigest(fifo, target, digest).failure().kind, Failure::Kind::Refused);
        QCOMPARE(copyFileWithDigest(source, target, QString(32, '0')).failure().kind, Failure::Kind::Refused);
        {
            FullDisk full;
            const Done copied = copyFileWithDigest(source, target, digest);
            QVERIFY(!copied);
            QCOMPARE(copied.failure().kind, Failure::Kind::Storage);
            QVERIFY(!copied.failure().message.isEmpty());
        }
        QCOMPARE(readFile(target), QByteArray("what was there"));
        QVERIFY(copyFileWithDigest(source, target, digest));
        QCOMPARE(readFile(target), QByteArray("the bytes copied"));
    }

    void unreadableSettingsGiveDefaultsAndAreKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("truncated") << QByteArray("{\"SnapsoUserDefaultsWordLimits\": 40");
        QTest::newRow("array") << QByteArray("[1, 2, 3]");
    }
    void unreadableSettingsGiveDefaultsAndAreKept()
    {
        QFETCH(QByteArray, bytes);
        Fixture f;
        writeFile(f.home.settingsPath(), bytes);
        f.start();
        QCOMPARE(f.tm->d.size(), 16);
        QFile kept(f.home.settingsPath() + ".unreadable");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        QFile original(f.home.settingsPath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), bytes); // untouched until quit
    }

    // A value of the wrong type or out of range reads as the key's default, so a
    // hand-edited limit does not turn capture off.
    void unusableSettingsReadAsTheirDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("word limit as text") << QByteArray(R"({"SnapsoUserDefaultsWordLimits": "2000"})");
        QTest::newRow("word limit huge") << QByteArray(R"({"SnapsoUserDefaultsWordLimits": 1e300})");
        QTest::newRow("word limit negative") << QByteArray(R"({"SnapsoUserDefaultsWordLimits": -1})");
        QTest::newRow("word limit fraction") << QByteArray(R"({"SnapsoUserDefaultsWordLimits": 2.5})");
        QTest::newRow("size limit overflowing") << QByteArray(R"({"SnapsoUserDefaultsSizeLimits": 9e15})");
        QTest::newRow("size limit negative") << QByteArray(R"({"SnapsoUserDefaultsSizeLimits": -5})");
        QTest::newRow("flag as text") << QByteArray(R"({"SnapsoUserDefaultsUseKeywordsFilter": "1"})");
        QTest::newRow("account as number") << QByteArray(R"({"SnapsoUserDefaultsICloudAccount": 7})");
    }
    void unusableSettingsReadAsTheirDefaults()
    {
        QFETCH(QByteArray, json);
        Fixture f;
        writeFile(f.home.settingsPath(), json);
        f.start();
        const QString key = QJsonDocument::fromJson(json).object().keys().first();
        QCOMPARE(f.tm->d.value(key), firstStartDefaults().value(key));
        f.pasteboard.setText("a short text");
        f.tm->checkBoards();
        f.settle();
        QCOMPARE(f.tm->managedObjectContext().fetchNewest(0, 10)->size(), 1);
    }

    void unusableSettingsAreNamedInTheLog()
    {
        TestHome home;
        writeFile(home.settingsPath(), R"({"SnapsoUserDefaultsWordLimits": -1, "SnapsoUserDefaultsUseMenulet": 2,
                                           "SnapsoUserDefaultsKeywords": ["pin", 3]})");
        const auto linesOfChild = [](const QString& loggingRules) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_LOGGING_RULES", loggingRules);
            child.setProcessEnvironment(env);
            child.start(LAUNCH_CHILD, {});
            child.waitForFinished(20000);
            return QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        };
        // Each line stands alone on standard output, as it is written: no area, level or quotes.
        const QStringList lines = linesOfChild("");
        const auto hasLine = [&lines](const QString& start) {
            return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(start); });
        };
        QVERIFY2(lines.contains("Snapso Task Manager Launched"), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains("settings: SnapsoUserDefaultsWordLimits is not a whole number from 1 to 1000000; "
                               "the default 2000 is used"));
        QVERIFY(hasLine("settings: SnapsoUserDefaultsUseMenulet is not a whole number from 0 to 1"));
        QVERIFY(hasLine("settings: SnapsoUserDefaultsKeywords is not a list of texts"));

        // An area is silenced by the logging rules; the others still speak.
        const QStringList quieter = linesOfChild("quillo.preferences=false");
        QVERIFY(quieter.contains("Snapso Task Manager Launched"));
        QVERIFY2(!quieter.join('\n').contains("settings: "), qPrintable(quieter.join('\n')));
    }

    void firstLoadHoldsTheLastThreeMonthsNewestFirst()
    {
        Fixture f;
        {
            // Seed the store before start: one copy per month back to six months.
            TestHome* home = &f.home;
            QDir().mkpath(home->dataFolder());
            CopyStore store;
            QVERIFY(store.open(home->storePath()));
            QList<Copy> copies;
            const QDateTime now = QDateTime::currentDateTime();
            for (int months = 0; months <= 6; ++months) {
                copies.append(Copy{QString("month %1").arg(months), now.addMonths(-months).toSecsSinceEpoch(), "",
                                   QString("%1").arg(months, 32, 10, QChar('a')), ""});
            }
            copies.append(Copy{"edge", now.addMonths(-3).addDays(2).toSecsSinceEpoch(), "", QString(32, 'e'), ""});
            QVERIFY(store.insertCopies(copies));
        }
        f.start();
        QStringList loaded;
        for (const CopyRef& copy : f.tm->history().copies()) {
            loaded.append(copy->content);
        }
        QCOMPARE(loaded, QStringList({"month 0", "month 1", "month 2", "edge"}));
        // The older ones stay in the store.
        QCOMPARE(f.tm->managedObjectContext().countCopies(QString("%1").arg(4, 32, 10, QChar('a'))).value_or(-1), 1);
    }

    // The first rows come at once and the rest follows: every copy once, newest
    // first, also those of the second the first rows end in; one deleted before
    // the rest came stays deleted.
    void theRestOfTheFirstLoadFollowsTheFirstRows()
    {
        Fixture f;
        const int stored = Variables::shared().firstRowsFetchCount * 2 + 7;
        const qint64 newest = QDateTime::currentSecsSinceEpoch();
        {
            QDir().mkpath(f.home.dataFolder());
            CopyStore store;
            QVERIFY(store.open(f.home.storePath()));
            QList<Copy> copies;
            for (int i = 0; i < stored; ++i) {
                // Three copies to a second.
                copies.append(
                    Copy{QString("copy %1").arg(i), newest - i / 3, "", QString("%1").arg(i, 32, 10, QChar('0')), ""});
            }
            QVERIFY(store.insertCopies(copies));
        }
        f.start();
        QVERIFY(f.tm->history().rowCount() < stored);
        const QString deleted = QString("%1").arg(stored - 1, 32, 10, QChar('0'));
        QVERIFY(f.tm->deleteCopies({deleted}));
        f.settle();
        QTRY_COMPARE(f.tm->history().rowCount(), stored - 1);
        QSet<QString> digests;
        qint64 previous = newest;
        for (const CopyRef& copy : f.tm->history().copies()) {
            QVERIFY(copy->created <= previous);
            previous = copy->created;
            digests.insert(copy->md5);
        }
        QCOMPARE(digests.size(), stored - 1);
        QVERIFY(!digests.contains(deleted));
    }

    // A store written before the cloud's pending changes were kept gains their
    // table in place: every row stays, and it is still taken as ours.
    void anOlderStoreIsUpgradedInPlace()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("old.sqlite");
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TABLE Copy (id INTEGER PRIMARY KEY,"
                              " content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);"
                              "CREATE UNIQUE INDEX Copy_md5 ON Copy(md5);"
                              "INSERT INTO Copy (content, created, curl, md5, url) VALUES"
                              " ('kept', 5, '', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', ''),"
                              " ('also kept', 6, '', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', '');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        for (int run = 0; run < 2; ++run) { // the second open finds the new table
            CopyStore store;
            const Done opened = store.open(path);
            QVERIFY2(opened, qPrintable(opened.failure().message));
            QCOMPARE(store.fetchNewest(0, 10)->size(), 2);
            QVERIFY(store.addPendingUploads({"cccccccccccccccccccccccccccccccc"}));
            QVERIFY(store.pin({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, 100));
            QCOMPARE(*store.pinnedDigests(), QStringList{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"});
        }
    }

    // Pins name stored copies only, keep them out of both limits (the count
    // limit counts the unpinned copies), and leave with their copies.
    void pinnedCopiesStayOutOfLimitsAndLeaveWithTheirCopies()
    {
        QTemporaryDir dir;
        CopyStore store;
        QVERIFY(store.open(dir.filePath("store.sqlite")));
        const QString a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd'), unknown(32, 'e');
        QVERIFY(store.insertCopies(
            {Copy{"a", 1, "", a, ""}, Copy{"b", 2, "", b, ""}, Copy{"c", 3, "", c, ""}, Copy{"d", 4, "", d, ""}}));
        QVERIFY(store.pin({a, unknown}, 10));
        QVERIFY(store.pin({c}, 20));
        QVERIFY(store.pin({a}, 30)); // pinned already: keeps its time
        QCOMPARE(*store.pinnedDigests(), QStringList({c, a}));

        // Older than 5: all but the pinned a and c; beyond the newest unpinned one: b.
        QCOMPARE(*store.digestsBeyondLimits(5, -1, 100), QStringList({b, d}));
        QCOMPARE(*store.digestsBeyondLimits(0, 1, 100), QStringList({b}));
        QCOMPARE(store.fetchPinnedBefore(3)->size(), 1);
        QCOMPARE(store.fetchPinnedBefore(3)->first()->md5, a);

        QVERIFY(store.unpin({c}));
        QCOMPARE(*store.digestsBeyondLimits(0, 1, 100), QStringList({c, b}));
        // A copy that goes takes its pin along: stored again, it is not pinned.
        QVERIFY(store.deleteCopies({a}));
        QVERIFY(store.insertCopies({Copy{"a", 5, "", a, ""}}));
        QVERIFY(store.pinnedDigests()->isEmpty());
        QVERIFY(store.pin({b}, 40));
        QVERIFY(store.deleteAll());
        QVERIFY(store.pinnedDigests()->isEmpty());
    }

    // Expiry deletes what it found unless it was pinned since, on another
    // connection: that copy stays, and the answer names only the deleted ones.
    void aCopyPinnedAfterItWasFoundExpiredStays()
    {
        QTemporaryDir dir;
        CopyStore store;
        QVERIFY(store.open(dir.filePath("store.sqlite")));
        const QString a(32, 'a'), b(32, 'b'), c(32, 'c');
        QVERIFY(store.insertCopies({Copy{"a", 1, "", a, ""}, Copy{"b", 2, "", b, ""}, Copy{"c", 3, "", c, ""}}));
        const QStringList found = *store.digestsBeyondLimits(5, -1, 100);
        QCOMPARE(found.size(), 3);
        {
            CopyStore other;
            QVERIFY(other.open(dir.filePath("store.sqlite"), CopyStore::Check::Skip));
            QVERIFY(other.pin({b}, 10));
        }
        QCOMPARE(*store.deleteUnpinnedCopies(found, CopyStore::CloudDeletion::Forget), QStringList({a, c}));
        QCOMPARE(*store.pinnedDigests(), QStringList{b});
        QCOMPARE(store.countCopies(b).value_or(-1), 1);
        QCOMPARE(store.countCopies(a).value_or(-1), 0);
    }

    // What waits for the cloud: an upload or a deletion per digest, the later
    // one replacing the earlier, kept with the deletion of the copy itself.
    void pendingCloudChanges()
    {
        QTemporaryDir dir;
        CopyStore store;
        QVERIFY(store.open(dir.filePath("store.sqlite")));
        const QString a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
        QVERIFY(store.insertCopies(
            {Copy{"a", 1, "", a, ""}, Copy{"b", 2, "", b, ""}, Copy{"c", 3, "", c, ""}, Copy{"d", 4, "", d, ""}}));
        QVERIFY(store.addPendingUploads({a, b, c}));
        using Change = CopyStore::CloudChange;
        auto pending = [&store] {
            QStringList rows;
            const QList<CopyStore::PendingChange> changes = *store.pendingChanges(100);
            for (const CopyStore::PendingChange& change : changes) {
                rows.append(change.md5.left(1) + (change.change == Change::Upload ? "+" : "-"));
            }
            return rows;
        };
        QCOMPARE(pending(), QStringList({"a+", "b+", "c+"}));
        // Deleted with sync on: the upload becomes a deletion; with sync off it is forgotten.
        QVERIFY(store.deleteCopies({a, d}, CopyStore::CloudDeletion::Pending));
        QVERIFY(store.deleteCopies({b}));
        QCOMPARE(pending(), QStringList({"a-", "c+", "d-"}));
        QCOMPARE(*store.pendingDeletions(), QStringList({a, d}));
        // A confirmation of the other kind leaves a row alone.
        QVERIFY(store.confirmPending({a, c}, Change::Upload));
        QCOMPARE(pending(), QStringList({"a-", "d-"}));
        // Copied again: an upload once more.
        QVERIFY(store.addPendingUploads({d}));
        QVERIFY(store.confirmPending({d}, Change::Deletion));
        QCOMPARE(pending(), QStringList({"a-", "d+"}));
        QCOMPARE(store.pendingChanges(1)->size(), 1);
        // A reset keeps a deletion for every copy it removes.
        QVERIFY(store.insertCopies({Copy{"e", 5, "", QString(32, 'e'), ""}}));
        QVERIFY(store.deleteAll(CopyStore::CloudDeletion::Pending));
        QCOMPARE(pending(), QStringList({"a-", "d+", "c-", "e-"}));
        QVERIFY(store.deleteAll());
        QCOMPARE(pending(), QStringList({"a-", "c-", "e-"}));
    }

    // One connection serves the main thread and the cloud's threads, beside the
    // writer's connection. A write on it while another thread reads through it
    // must wait for the read, not fail with "database is locked" because the
    // writer committed meanwhile.
    void aConnectionSharedByThreadsWritesWhileItReads()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.sqlite");
        CopyStore shared;
        CopyStore writer;
        QVERIFY(shared.open(path));
        QVERIFY(writer.open(path, CopyStore::Check::Skip));
        QList<Copy> many;
        for (int i = 0; i < 20000; ++i) {
            many.append(Copy{QString::number(i), i, "", TVNCore::md5FromString(QString::number(i)), ""});
        }
        QVERIFY(writer.insertCopies(many));
        std::atomic<bool> done{false};
        std::atomic<int> readFailures{0};
        QThread* reader = QThread::create([&] {
            while (!done) {
                readFailures += shared.allDigests() ? 0 : 1;
            }
        });
        reader->start();
        QStringList failures;
        for (int i = 0; i < 300 && failures.isEmpty(); ++i) {
            const QString md5 = TVNCore::md5FromString(QString("new %1").arg(i));
            if (const auto inserted = writer.insertCopies({Copy{"new", 20000 + i, "", md5, ""}}); !inserted) {
                failures.append(inserted.failure().message);
            }
            if (const Done kept = shared.addPendingUploads({md5}); !kept) {
                failures.append(kept.failure().message);
            }
        }
        done = true;
        reader->wait();
        delete reader;
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
        QCOMPARE(readFailures.load(), 0);
        QCOMPARE(shared.pendingChanges(1000)->size(), 300);
    }

    // A deleted copy cannot be read back from any of the store's files, and once
    // the store is closed at quit its file alone holds the history.
    void deletionLeavesNoTraceAndTheFileHoldsTheRest()
    {
        Fixture f;
        f.start();
        const QString kept = "kept copy 7c1f0e";
        const QString deleted = "deleted password 5e2a9b";
        const QString deletedMd5 = TVNCore::md5FromString(deleted);
        f.tm->insertCopies(
            QList<Copy>{Copy{kept, 1, "", TVNCore::md5FromString(kept), ""}, Copy{deleted, 2, "", deletedMd5, ""}},
            false);
        f.settle();
        const QString path = f.home.storePath();
        auto filesHold = [&path](const QString& text) {
            for (const QString& file : {path, path + "-wal"}) {
                QFile bytes(file);
                if (bytes.open(QIODevice::ReadOnly) && bytes.readAll().contains(text.toUtf8())) {
                    return true;
                }
            }
            return false;
        };
        QVERIFY(filesHold(deleted));

        QVERIFY(f.tm->deleteCopies({deletedMd5}));
        f.settle();
        QVERIFY(!filesHold(deleted));
        QVERIFY(filesHold(kept));

        f.tm->closeStore(10000);
        QVERIFY(QFileInfo(path + "-wal").size() == 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(kept.toUtf8()));
    }

    // A store whose pages cannot be read says so: it is not read as an empty or
    // shorter history.
    void aReadErrorIsReportedNotAnEmptyStore()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("snapso.sqlite");
        damagedStore(path);
        CopyStore store;
        QVERIFY(store.open(path, CopyStore::Check::Skip));
        const Outcome<QList<CopyRef>> newest = store.fetchNewest(0, 5000);
        QVERIFY2(!newest, qPrintable(QString("read as %1 copies").arg(newest.value_or({}).size())));
        QCOMPARE(newest.failure().kind, Failure::Kind::Storage);
        QVERIFY(!newest.failure().message.isEmpty());
    }

    // A write that cannot reach the disk says so, as the storage's failure, and
    // leaves what was stored.
    void aWriteThatCannotBeStoredSaysWhy_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only store") << true;
    }
    void aWriteThatCannotBeStoredSaysWhy()
    {
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        const QString path = dir.filePath("snapso.sqlite");
        {
            CopyStore seeded;
            QVERIFY(seeded.open(path));
            QVERIFY(seeded.insertCopies({Copy{"seed", 1, "", QString(32, 'a'), ""}}));
        }
        CopyStore store;
        QVERIFY(readOnly ? store.openReadOnly(path) : store.open(path));
        std::optional<Outcome<QStringList>> inserted;
        Done pending;
        {
            std::optional<FullDisk> full;
            if (!readOnly) {
                full.emplace();
            }
            inserted = store.insertCopies({Copy{"late", 2, "", QString(32, 'b'), ""}});
            pending = store.addPendingUploads({QString(32, 'a')});
        }
        QVERIFY(!*inserted && !pending);
        for (const Failure& failure : {inserted->failure(), pending.failure()}) {
            QCOMPARE(failure.kind, Failure::Kind::Storage);
            QVERIFY(!failure.message.isEmpty());
        }
        QCOMPARE(store.allDigests().value_or({}), QStringList{QString(32, 'a')});
    }

    void batchWithMalformedEntryStoresTheRest()
    {
        Fixture f;
        f.start();
        QSignalSpy saved(f.tm.get(), &TaskManager::privateContextSaved);
        QSignalSpy added(&f.tm->history(), &CopyHistory::copiesAdded);
        QList<QVariantMap> entries = copyEntries(3, 1000);
        entries[1].remove("curl");
        entries.append(
            {{"created", "not a number"}, {"md5", QString(32, 'f')}, {"content", "x"}, {"url", ""}, {"curl", ""}});
        f.tm->insertCopies(entries, false);
        QTRY_COMPARE(added.size(), 1);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(added.first().first().value<QList<CopyRef>>().size(), 2);
        QCOMPARE(f.tm->managedObjectContext().countCopies(entries[0].value("md5").toString()).value_or(-1), 1);
        QCOMPARE(f.tm->managedObjectContext().countCopies(entries[1].value("md5").toString()).value_or(-1), 0);
        QCOMPARE(f.tm->managedObjectContext().countCopies(entries[2].value("md5").toString()).value_or(-1), 1);
    }

    // A digest inserted again (two passes that both found it not yet stored) is
    // a bump of the stored copy, not a new one.
    void oneRowPerDigestEvenWhenInsertedTwice()
    {
        Fixture f;
        f.start();
        QSignalSpy saved(f.tm.get(), &TaskManager::privateContextSaved);
        QList<QVariantMap> twice = copyEntries(1, 1000);
        twice.append(copyEntries(1, 1500)); // the same digest again in one batch
        f.tm->insertCopies(twice, false);
        f.tm->insertCopies(copyEntries(1, 2000), false);
        f.settle();
        const auto copy = f.tm->managedObjectContext()
                              .fetchCopy(copyEntries(1, 0).first().value("md5").toString())
                              .value_or(std::nullopt);
        QVERIFY(copy);
        QVERIFY(copy->created > QDateTime::currentSecsSinceEpoch() - 60);
        QCOMPARE(f.tm->managedObjectContext().fetchNewest(0, 10)->size(), 1);
        QCOMPARE(saved.size(), 1);
    }

    // "created" is any finite number of seconds; its whole part is stored.
    void createdTakesAnyFiniteNumber_data()
    {
        QTest::addColumn<QVariant>("created");
        QTest::addColumn<qint64>("stored"); // -1: no copy
        QTest::newRow("integer") << QVariant(qint64(1700000000)) << qint64(1700000000);
        QTest::newRow("int") << QVariant(int(1700000000)) << qint64(1700000000);
        QTest::newRow("double") << QVariant(1700000000.75) << qint64(1700000000);
        QTest::newRow("float") << QVariant(1024.5f) << qint64(1024);
        QTest::newRow("NaN") << QVariant(std::nan("")) << qint64(-1);
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << qint64(-1);
        QTest::newRow("beyond 64 bits") << QVariant(1e300) << qint64(-1);
        QTest::newRow("unsigned beyond 63 bits") << QVariant(quint64(1) << 63) << qint64(-1);
        QTest::newRow("text") << QVariant("1700000000") << qint64(-1);
    }
    void createdTakesAnyFiniteNumber()
    {
        QFETCH(QVariant, created);
        QFETCH(qint64, stored);
        Fixture f;
        f.start();
        QVariantMap entry = copyEntries(1, 0).first();
        entry.insert("created", created);
        f.tm->insertCopies({entry}, false);
        f.settle();
        const auto copy = f.tm->managedObjectContext().fetchCopy(entry.value("md5").toString()).value_or(std::nullopt);
        QCOMPARE(copy ? copy->created : -1, stored);
    }

    void startupCapturesNothingAlreadyOnTheClipboard()
    {
        Fixture f;
        f.pasteboard.setText("was here before start");
        f.start();
        QCOMPARE(f.tm->clipboardWatcher().changeCount(), f.pasteboard.changeCount());
        f.tm->checkBoards();
        f.settle();
        QCOMPARE(f.tm->managedObjectContext().fetchNewest(0, 10)->size(), 0);
    }

    // The history holds whatever the user copied: its folders are the user's alone
    // (0700), and so are the files in the data folder (0600).
    void foldersAndFilesAreMadePrivate()
    {
        const mode_t umaskBefore = ::umask(0);
        const auto restore = qScopeGuard([&] { ::umask(umaskBefore); });
        const auto mode = [](const QString& path) {
            struct stat status {};
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        {
            // Missing parents of the data and cache folders, under umask 000.
            Fixture f;
            const QString fresh = f.home.dir.filePath("fresh");
            qputenv("XDG_DATA_HOME", (fresh + "/data").toUtf8());
            qputenv("XDG_CACHE_HOME", (fresh + "/cache").toUtf8());
            f.start();
            f.tm->saveSettings();
            for (const QString& folder : {fresh, fresh + "/data", fresh + "/data/app.quillo.Tests", fresh + "/cache",
                                          fresh + "/cache/app.quillo.Tests", fresh + "/cache/app.quillo.Tests/files",
                                          fresh + "/cache/app.quillo.Tests/texts"}) {
                QCOMPARE(QString::number(mode(folder), 8), QString("700"));
            }
            for (const QString& file : {QString("snapso.sqlite"), QString("snapso.settings")}) {
                QCOMPARE(QString::number(mode(fresh + "/data/app.quillo.Tests/" + file), 8), QString("600"));
            }
        }
        // Folders and files that are there already, left open to others.
        Fixture f;
        f.start();
        f.tm->saveSettings();
        f.tm.reset();
        const QStringList folders = {f.home.dataFolder(), f.home.cacheFolder(), f.home.cacheFolder() + "/files"};
        const QStringList files = {f.home.storePath(), f.home.settingsPath()};
        // The XDG folders themselves, like a home's ~/.local/share, stay open.
        for (const QString& path : QStringList{f.home.dir.path(), f.home.dir.filePath("data")} + folders) {
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        }
        for (const QString& path : files) {
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        }
        f.start();
        QCOMPARE(QString::number(mode(f.home.dir.filePath("data")), 8), QString("755"));
        for (const QString& path : folders) {
            QCOMPARE(QString::number(mode(path), 8), QString("700"));
        }
        for (const QString& path : files) {
            QCOMPARE(QString::number(mode(path), 8), QString("600"));
        }
        // Another user reads nothing of it.
        if (geteuid() == 0) {
            QProcess stranger;
            stranger.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", f.home.storePath()});
            QVERIFY(stranger.waitForFinished(10000));
            QVERIFY(stranger.exitCode() != 0);
        }
    }

    // A store file that is not one of ours, or whose pages are damaged, stops
    // the program with an alert naming it, and is left exactly as it was, also
    // when a copy is stored before every page has been read.
    void aStoreThatCannotBeUsedIsLeftUntouched_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Whether start-up goes on (the window shows) before the program stops.
        QTest::addColumn<bool>("launches");
        QTest::newRow("not a database") << QByteArray("this is not a database, ").repeated(200)
                                        << "file is not a database" << false;

        QTemporaryDir dir;
        const QString foreign = dir.filePath("foreign.sqlite");
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(foreign).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                              "INSERT INTO notes (body) VALUES ('shopping list');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        QTest::newRow("another program's")
            << readFile(foreign) << "it is not a store of copies: it holds the tables notes" << false;

        const QByteArray bytes = damagedStore(dir.filePath("damaged.sqlite"));
        QTest::newRow("damaged pages") << bytes << "it is damaged" << true;
    }
    void aStoreThatCannotBeUsedIsLeftUntouched()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QFETCH(bool, launches);
        TestHome home;
        writeFile(home.storePath(), bytes);
        QProcess child;
        child.start(LAUNCH_CHILD, {"--store-a-copy"});
        QVERIFY(child.waitForFinished(20000));
        QVERIFY(child.exitCode() != 0);
        const QString log = QString::fromUtf8(child.readAllStandardOutput());
        const qsizetype alert = log.indexOf("alert: Unresolved error! " + home.storePath() + ": " + reason);
        QVERIFY2(alert >= 0, qPrintable(log));
        const qsizetype launched = log.indexOf("launch() returned");
        QVERIFY2(launches ? launched >= 0 && launched < alert : launched < 0, qPrintable(log));
        QVERIFY2(log.contains("Quillo has not changed the file."), qPrintable(log));
        QCOMPARE(readFile(home.storePath()), bytes);
        // Nor is anything waiting in its journal to be written into it.
        QCOMPARE(QFileInfo(home.storePath() + "-wal").size(), 0);
    }

    // A sound store takes a copy stored at once, while its pages may still be read.
    void aSoundStoreTakesACopyStoredAtStart()
    {
        TestHome home;
        QDir().mkpath(home.dataFolder());
        {
            CopyStore seeded;
            QVERIFY(seeded.open(home.storePath()));
            QVERIFY(seeded.insertCopies({Copy{"seed", QDateTime::currentSecsSinceEpoch(), "", QString(32, 'a'), ""}}));
        }
        QProcess child;
        child.start(LAUNCH_CHILD, {"--store-a-copy"});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        CopyStore store;
        QVERIFY(store.open(home.storePath()));
        QCOMPARE(store.countCopies(QString(32, 'c')).value_or(-1), 1);
        QCOMPARE(store.countCopies(QString(32, 'a')).value_or(-1), 1);
    }

    // Opened on what it says of itself, a store takes writes only once its pages
    // are found whole: one that came early waits, and damage refuses it and
    // leaves the file and its log as they were, also when the store is closed.
    void writesWaitForThePagesToBeRead_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("logLeft");
        QTest::newRow("whole") << false << false;
        QTest::newRow("damaged") << true << false;
        QTest::newRow("damaged, a write left in its log") << true << true;
    }
    void writesWaitForThePagesToBeRead()
    {
        QFETCH(bool, damaged);
        QFETCH(bool, logLeft);
        QTemporaryDir dir;
        const QString path = dir.filePath("snapso.sqlite");
        if (damaged) {
            damagedStore(path, logLeft);
        } else {
            CopyStore seeded;
            QVERIFY(seeded.open(path));
            QVERIFY(seeded.insertCopies({Copy{"seed", 1, "", QString(32, 'a'), ""}}));
        }
        const QByteArray before = readFile(path);
        const QByteArray logBefore = readFile(path + "-wal");
        {
            CopyStore store;
            QVERIFY(store.open(path, CopyStore::Check::Header));
            CopyStore writer;
            QVERIFY(writer.open(path, CopyStore::Check::Skip));
            writer.followChecksOf(store);

            std::optional<Outcome<QStringList>> written;
            std::unique_ptr<QThread> early(QThread::create([&] {
                written = writer.insertCopies({Copy{"early", 2, "", QString(32, 'b'), ""}});
            }));
            early->start();
            QVERIFY(!early->wait(300)); // held until the pages are read
            QCOMPARE(store.verifyContents().ok(), !damaged);
            QVERIFY(early->wait(5000));
            QVERIFY(written);
            QCOMPARE(written->ok(), !damaged);
            if (!damaged) {
                QCOMPARE(store.countCopies(QString(32, 'b')).value_or(-1), 1);
                return;
            }
            // Every write is refused, saying why.
            for (const Failure& failure :
                 {written->failure(), store.updateCreated(QString(32, 'a'), 5).failure(),
                  store.deleteCopies({QString(32, 'a')}).failure(), store.deleteAll().failure(),
                  store.addPendingUploads({QString(32, 'a')}).failure()}) {
                QCOMPARE(failure.kind, Failure::Kind::Refused);
                QVERIFY2(failure.message.startsWith("it is damaged"), qPrintable(failure.message));
            }
        }
        QCOMPARE(readFile(path), before);
        QCOMPARE(readFile(path + "-wal"), logBefore);
    }

    // Copies at the edges of ranges: two created at the same second, one at 0,
    // and gaps of more than a month between them.
    void olderCopiesAreReachedThroughTheIndexOnCreated()
    {
        TestHome home;
        CopyStore store;
        QVERIFY(store.open(home.dir.filePath("snapso.sqlite")));
        const QList<qint64> created = {0, 100, 5000000, 5000000, 9000000};
        QList<Copy> copies;
        for (int i = 0; i < created.size(); ++i) {
            copies.append(Copy{QString("copy %1").arg(i), created.at(i), "", QString(32, QChar('a' + i)), ""});
        }
        QVERIFY(store.insertCopies(copies));

        // Going down from the newest, one step per distinct time.
        QList<qint64> steps;
        for (std::optional<qint64> at = std::numeric_limits<qint64>::max();;) {
            const Outcome<std::optional<qint64>> next = store.newestCreatedBefore(*at);
            QVERIFY(next);
            if (!*next) {
                break;
            }
            steps.append(**next);
            at = *next;
        }
        QCOMPARE(steps, (QList<qint64>{9000000, 5000000, 100, 0}));

        // The start is in the range, the end is not.
        const auto between = [&](qint64 start, qint64 end) {
            QStringList digests;
            const Outcome<QList<CopyRef>> copies = store.fetchCreatedBetween(start, end);
            for (const CopyRef& copy : *copies) {
                digests.append(copy->md5.left(1));
            }
            return digests;
        };
        QCOMPARE(between(100, 9000000).size(), 3);
        QCOMPARE(between(100, 9000000).last(), "b");
        QCOMPARE(between(0, 100), QStringList{"a"});
        QCOMPARE(between(9000001, 10000000), QStringList());

        // Visiting stops where the visitor says, and starts at the bound given.
        QStringList visited;
        QVERIFY(store.visitNewest(5000000, [&](const Copy& copy) {
            visited.append(copy.md5.left(1));
            return visited.size() < 3;
        }));
        QCOMPARE(visited.size(), 3);
        QCOMPARE(visited.last(), "b");
        QVERIFY(!visited.contains("e"));
    }

    void startupFailuresStopWithTheirMessage()
    {
        TestHome home;
        // A settings folder that cannot be made.
        QProcess blocked;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        writeFile(home.dir.filePath("blocker"), "file, not folder");
        env.insert("XDG_DATA_HOME", home.dir.filePath("blocker"));
        blocked.setProcessEnvironment(env);
        blocked.setProcessChannelMode(QProcess::MergedChannels);
        blocked.start(LAUNCH_CHILD, {});
        QVERIFY(blocked.waitForFinished(20000));
        QVERIFY(blocked.exitCode() != 0);
        QVERIFY(QString::fromUtf8(blocked.readAll())
                    .contains("ERROR: failed to create settings folder! " + home.dir.filePath("blocker")));
    }
};

QTEST_MAIN(StoreTest)
#include "store_test.moc"
