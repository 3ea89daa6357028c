/*
 * Checks how TaskManager starts up, loads and saves its settings, stores copies and protects its
 * files, each test in a fresh TestHome. The Fixture builds the manager over a FakePasteboard and a
 * NotificationCenter, and start() must run before any test reads tm. Some tests seed the settings
 * file or the CopyStore before start() to see what the first launch does with them. Fatal start-up
 * paths run in a child process, so their stop ends the child and the test reads its exit code and
 * output.
 */
#include "support/FakePlatform.h"
#include "support/TestHome.h"

#include "store/TaskManager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Builds count well-formed entries sharing one created time; each digest is i padded with zeros to
// 32 characters, so i = 2 gives 31 zeros then "2", and the entries never collide with each other.
QList<QVariantMap> copyEntries(int count, qint64 created)
{
    QList<QVariantMap> entries;
    for (int i = 0; i < count; ++i) {
        entries.append({{"created", created}, {"md5", QString("%1").arg(i, 32, 10, QChar('0'))},
                        {"content", QString("copy %1").arg(i)}, {"url", QString()}, {"curl", QString()}});
    }
    return entries;
}

// Creates missing parent folders first so a test can write a settings or store file before the
// manager has made its data folder.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // QVERIFY returns from this helper only, so a failed open skips the write and the caller goes
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

class StoreTest : public QObject {
    Q_OBJECT

    struct Fixture {
        TestHome home;
        FakePasteboard pasteboard;
        NotificationCenter center;
        // Declared last, so it is destroyed first, while the pasteboard and center it points to
        // still exist.
        std::unique_ptr<TaskManager> tm;
        void start()
        {
            // Only the pasteboard is given; the other three platform hooks stay null.
            tm = std::make_unique<TaskManager>(TaskManager::Platform{&pasteboard, nullptr, nullptr, nullptr},
                                               center);
            tm->launch();
        }
        // Waits up to 10000 ms for the manager's queued work, so store checks see every insert
        // already finished.
        void settle() const { QVERIFY(tm->waitUntilIdle(10000)); }
    };

private slots:
    void firstStartInsertsTheElevenDefaults()
    {
        Fixture f;
        f.start();
        const Variables& g = Variables::shared();
        // A first start with no settings file holds exactly eleven values.
        QCOMPARE(f.tm->d.size(), 11);
        QCOMPARE(f.tm->d.value(g.wordLimits), QVariant(qint64(2000)));
        QCOMPARE(f.tm->d.value(g.sizeLimits), QVariant(qint64(0)));
        QCOMPARE(f.tm->d.value(g.iCloudAccount), QVariant(QString()));
        for (const QString& key : {g.useNotification, g.useLargeFont, g.useMenulet, g.useKeywordsFilter,
                                   g.useAppsFilter, g.useHideAppIcon, g.useICloud}) {
            QCOMPARE(f.tm->d.value(key), QVariant(qint64(0)));
        }
        QVERIFY(QFileInfo(f.home.cacheFolder() + "/files").isDir());
        QVERIFY(QFileInfo(f.home.cacheFolder() + "/texts").isDir());
        // Masks the group and other bits: the data folder must have none of them set.
        QCOMPARE(QFileInfo(f.home.dataFolder()).permissions() & 0x0077, QFileDevice::Permissions());
    }

    void settingsSurviveARestartAndKeepUserValues()
    {
        Fixture f;
        const Variables& g = Variables::shared();
        // Seeds a settings file before start; keywords holds "lunch" twice to show how duplicates
        // are treated on load and on save.
        writeFile(f.home.settingsPath(),
                  QJsonDocument(QJsonObject{{g.wordLimits, 4000},
                                            {g.useMenulet, 1},
                                            {g.keywords, QJsonArray{"lunch", "pin", "lunch"}},
                                            {g.filteredApps, QJsonArray{}}})
                      .toJson());
        f.start();
        QCOMPARE(f.tm->d.value(g.wordLimits), QVariant(qint64(4000)));
        QVERIFY(f.tm->settingIsOn(g.useMenulet));
        // On load the list comes back as written, duplicate included; only saving drops it, as the
        // next check shows.
        QCOMPARE(f.tm->keywords, QStringList({"lunch", "pin", "lunch"}));
        QVERIFY(f.tm->filteredApps.isEmpty());

        f.tm->saveSettings();
        QFile file(f.home.settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved.value(g.keywords).toArray().size(), 2); // duplicates dropped
        QCOMPARE(saved.value(g.wordLimits).toInt(), 4000);
        // The saved object has 13 keys, more than the eleven defaults alone.
        QCOMPARE(saved.size(), 13);
        QCOMPARE(file.permissions() & 0x0077, QFileDevice::Permissions());
    }

    // Three ways the settings can be unusable: bytes that are not JSON, JSON cut short, and a
    // top-level array instead of an object.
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
        // Each case falls back to the eleven defaults.
        QCOMPARE(f.tm->d.size(), 11);
        // The unusable bytes are kept byte for byte beside the settings file under the .unreadable
        // suffix.
        QFile kept(f.home.settingsPath() + ".unreadable");
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        QFile original(f.home.settingsPath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), bytes); // untouched until quit
    }

    void firstLoadHoldsTheLastThreeMonthsNewestFirst()
    {
        Fixture f;
        {
            // Seed the store before start: one copy per month back to six months.
            TestHome* home = &f.home;
            // The store is written directly, before the manager opens it, so the first load has
            // history to choose from.
            QDir().mkpath(home->dataFolder());
            CopyStore store;
            QVERIFY(store.open(home->storePath()));
            QList<Copy> copies;
            const QDateTime now = QDateTime::currentDateTime();
            for (int months = 0; months <= 6; ++months) {
                // Each digest is months padded with 'a' to 32 characters, so the month-4 copy can
                // be looked up by digest below.
                copies.append(Copy{QString("month %1").arg(months), now.addMonths(-months).toSecsSinceEpoch(), "",
                                   QString("%1").arg(months, 32, 10, QChar('a')), ""});
            }
            // Two days newer than three months back, so it lies just inside the window while the
            // copy from exactly three months back does not.
            copies.append(Copy{"edge", now.addMonths(-3).addDays(2).toSecsSinceEpoch(), "", QString(32, 'e'), ""});
            QVERIFY(store.insertCopies(copies));
        }
        f.start();
        QStringList loaded;
        for (const CopyRef& copy : f.tm->boards) {
            loaded.append(copy->content);
        }
        // Newest first, and the copy from exactly three months back is left out of the loaded
        // list.
        QCOMPARE(loaded, QStringList({"month 0", "month 1", "month 2", "edge"}));
        // The older ones stay in the store.
        QCOMPARE(f.tm->managedObjectContext().countCopies(QString("%1").arg(4, 32, 10, QChar('a'))), 1);
    }

    void batchWithMalformedEntryStoresTheRest()
    {
        Fixture f;
        f.start();
        // Counts saves of the private context; the batch should be saved once, not once per entry.
        QSignalSpy saved(f.tm.get(), &TaskManager::privateContextSaved);
        QList<QVariantMap> entries = copyEntries(3, 1000);
        // Entry 1 loses its curl key and the appended entry has a created value that is not a
        // number; both are dropped while entries 0 and 2 are stored.
        entries[1].remove("curl");
        entries.append({{"created", "not a number"}, {"md5", QString(32, 'f')}, {"content", "x"}, {"url", ""},
                        {"curl", ""}});
        f.tm->insertCopies(entries, false);
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(f.tm->latest.size(), 2);
        QCOMPARE(f.tm->managedObjectContext().countCopies(entries[0].value("md5").toString()), 1);
        QCOMPARE(f.tm->managedObjectContext().countCopies(entries[1].value("md5").toString()), 0);
        QCOMPARE(f.tm->managedObjectContext().countCopies(entries[2].value("md5").toString()), 1);
    }

    void oneRowPerDigestEvenWhenInsertedTwice()
    {
        Fixture f;
        f.start();
        // Same digest twice, created at 1000 and then 2000: the store must end with one row,
        // holding the later time.
        f.tm->insertCopies(copyEntries(1, 1000), false);
        f.tm->insertCopies(copyEntries(1, 2000), false);
        f.settle();
        const auto copy = f.tm->managedObjectContext().fetchCopy(copyEntries(1, 0).first().value("md5").toString());
        QVERIFY(copy);
        QCOMPARE(copy->created, 2000);
        QCOMPARE(f.tm->managedObjectContext().fetchNewest(0, 10).size(), 1);
    }

    void startupCapturesNothingAlreadyOnTheClipboard()
    {
        Fixture f;
        f.pasteboard.setText("was here before start");
        f.start();
        // Launch records the pasteboard's current change count, so text already there counts as
        // seen and checkBoards finds no change to store.
        QCOMPARE(f.tm->changeCount, f.pasteboard.changeCount());
        f.tm->checkBoards();
        f.settle();
        QCOMPARE(f.tm->managedObjectContext().fetchNewest(0, 10).size(), 0);
    }

    // The history holds whatever the user copied: its folders are the user's alone
    // (0700), and so are the files in the data folder (0600).
    void foldersAndFilesAreMadePrivate()
    {
        // With umask 0 nothing is masked off, so any 0700 or 0600 seen below comes from the
        // manager setting it.
        const mode_t umaskBefore = ::umask(0);
        const auto restore = qScopeGuard([&] { ::umask(umaskBefore); });
        const auto mode = [](const QString& path) {
            struct stat status{};
            // Permission bits only, or -1 when stat fails, which prints as "-1" and so fails every
            // mode comparison.
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        {
            // Missing parents of the data and cache folders, under umask 000.
            Fixture f;
            const QString fresh = f.home.dir.filePath("fresh");
            // Points the data and cache roots at folders that do not exist yet, so the manager
            // must create every level itself.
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
        // Destroys the manager so the loosened modes below are what the next start finds.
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
        // The XDG data root is not the manager's own folder, so it keeps 755.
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
            // Runs cat under another user and group id with no extra groups; a nonzero exit means
            // the store file could not be read.
            stranger.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", f.home.storePath()});
            QVERIFY(stranger.waitForFinished(10000));
            QVERIFY(stranger.exitCode() != 0);
        }
    }

    void startupFailuresStopWithTheirMessage()
    {
        TestHome home;
        // A store file that is not SQLite stops start-up and is left as it was.
        const QByteArray notADatabase = QByteArray("this is not a database, ").repeated(200);
        writeFile(home.storePath(), notADatabase);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs LAUNCH_CHILD as a separate process, so its fatal stop ends that process and not
        // this test.
        child.start(LAUNCH_CHILD, {});
        QVERIFY(child.waitForFinished(20000));
        QVERIFY(child.exitCode() != 0);
        QVERIFY2(child.readAll().contains("Unresolved error!"), "fatal message printed");
        QFile store(home.storePath());
        QVERIFY(store.open(QIODevice::ReadOnly));
        QCOMPARE(store.readAll(), notADatabase);
        // No write-ahead log is left beside the file, so start-up did not write to it.
        QVERIFY(!QFileInfo::exists(home.storePath() + "-wal"));

        // A settings folder that cannot be made.
        QProcess blocked;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A regular file where the data root should be, so no settings folder can be made beneath
        // it.
        writeFile(home.dir.filePath("blocker"), "file, not folder");
        env.insert("XDG_DATA_HOME", home.dir.filePath("blocker"));
        blocked.setProcessEnvironment(env);
        blocked.setProcessChannelMode(QProcess::MergedChannels);
        blocked.start(LAUNCH_CHILD, {});
        QVERIFY(blocked.waitForFinished(20000));
        QVERIFY(blocked.exitCode() != 0);
        QVERIFY(blocked.readAll().contains("ERROR: failed to create settings folder!"));
    }
};

QTEST_MAIN(StoreTest)
#include "store_test.moc"
