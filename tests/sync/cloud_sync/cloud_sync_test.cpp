#include "support/ConsoleCapture.h"
#include "support/FakePlatform.h"
#include "support/ManualClock.h"
#include "support/MemoryCloudDatabase.h"
#include "support/TestHome.h"

#include "base/Files.h"
#include "store/TaskManager.h"
#include "sync/EncryptedCloudDatabase.h"
#include "windows/CopyWindowController.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>
#include <sqlite3.h>
#include <sys/stat.h>
#include <torven/TVNCore.h>

namespace {
QString md5Of(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return TVNCore::md5StringFromData(file.readAll());
}

// Changes the store's file from another connection, as another program would.
bool changeStore(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    const bool changed = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
                         && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return changed;
}

bool writeImage(const QString& path, QColor color, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QDir().mkpath(QFileInfo(path).path());
    return image.save(path, "PNG");
}
} // namespace

class CloudSyncTest : public QObject {
    Q_OBJECT

    // The model over an in-memory cloud database, with time that moves only
    // when the test says so, launched with sync on or off.
    struct Fixture {
        // A restart passes on the home and the cloud of the run before.
        explicit Fixture(bool syncOn = true, const std::function<void(MemoryCloudDatabase&)>& before = {},
                         std::unique_ptr<TestHome> keptHome = nullptr,
                         std::shared_ptr<MemoryCloudDatabase> keptCloud = nullptr,
                         std::shared_ptr<const RecordCipher> cipher = nullptr)
            : cloud(keptCloud ? keptCloud : std::make_shared<MemoryCloudDatabase>()),
              database(cipher ? std::make_shared<EncryptedCloudDatabase>(cloud, cipher)
                              : std::shared_ptr<CloudDatabase>(cloud)),
              homeFolder(keptHome ? std::move(keptHome) : std::make_unique<TestHome>()), home(*homeFolder)
        {
            if (before) {
                before(*cloud);
            }
            tm.cloudSync().setClock(clock.clock());
            tm.launch();
            tm.d.insert(g.sizeLimits, qint64(5)); // pictures are kept, up to 5 MB
            tm.setCloudSyncOn(syncOn);
            settle();
            newRequests();
        }
        ~Fixture() { settle(); }
        Fixture(const Fixture&) = delete;
        Fixture& operator=(const Fixture&) = delete;

        // Lets the database's signals arrive and everything they start end.
        void settle()
        {
            QCoreApplication::processEvents();
            QVERIFY(tm.waitUntilIdle(20000));
        }
        // The requests the database has seen since the last call.
        QStringList newRequests()
        {
            const QStringList all = cloud->requests();
            const QStringList fresh = all.mid(seen);
            seen = all.size();
            return fresh;
        }
        qint64 now() const { return clock.nowMsecs / 1000; }

        CloudRecord textRecord(const QString& text, qint64 created) const
        {
            return *TaskManager::makeRecord(
                {{"created", created}, {"md5", TVNCore::md5FromString(text)}, {"content", text}, {"img", qint64(2)}},
                g.recordCopy);
        }
        // An image record as another computer uploads it: the file and its
        // 32-point thumbnail as assets.
        CloudRecord imageRecord(const QString& name, QColor color, qint64 created)
        {
            const QString path = elsewhere.filePath(name);
            const QString thumbnail = path + "_32x32@2x.png";
            writeImage(path, color);
            writeImage(thumbnail, color, QSize(64, 64));
            return *TaskManager::makeRecord({{"created", created},
                                             {"md5", md5Of(path)},
                                             {"content", name},
                                             {"img", qint64(1)},
                                             {"r_img", QVariant::fromValue(CloudAsset{path, {}})},
                                             {"s_img", QVariant::fromValue(CloudAsset{thumbnail, {}})}},
                                            g.recordCopy);
        }
        std::optional<Copy> stored(const QString& md5)
        {
            return tm.managedObjectContext().fetchCopy(md5).value_or(std::nullopt);
        }
        // What waits for the cloud, as "+text" for an upload and "-text" for a
        // deletion of one of the texts given.
        QStringList pending(const QStringList& texts = {})
        {
            QStringList rows;
            const QList<CopyStore::PendingChange> changes = *tm.managedObjectContext().pendingChanges(1000);
            for (const CopyStore::PendingChange& change : changes) {
                const auto text = std::find_if(texts.begin(), texts.end(), [&](const QString& candidate) {
                    return TVNCore::md5FromString(candidate) == change.md5;
                });
                rows.append((change.change == CopyStore::CloudChange::Upload ? "+" : "-")
                            + (text == texts.end() ? change.md5 : *text));
            }
            return rows;
        }
        int storedCount() { return int(tm.managedObjectContext().allDigests().value_or(QStringList()).size()); }
        // Stores copies as a capture would, and lets the refresh (and its upload) run.
        void capture(const QList<QVariantMap>& copies)
        {
            tm.insertCopies(copies, false);
            settle();
        }
        static QVariantMap text(const QString& text, qint64 created)
        {
            return {{"created", created},
                    {"md5", TVNCore::md5FromString(text)},
                    {"content", text},
                    {"url", QString()},
                    {"curl", QString()}};
        }

        const Variables& g = Variables::shared();
        ManualClock clock;
        std::shared_ptr<MemoryCloudDatabase> cloud;
        std::shared_ptr<CloudDatabase> database; // the cloud, or the cloud through encryption
        std::unique_ptr<TestHome> homeFolder;
        TestHome& home;
        QTemporaryDir elsewhere; // another computer's files
        FakePasteboard pasteboard;
        FakeWorkspace workspace;
        FakeNotifier notifier;
        FakeAlerts alerts;
        NotificationCenter center;
        TaskManager tm{{&pasteboard, &workspace, &notifier, &alerts, database}, center};
        qsizetype seen = 0;
    };

private slots:
    void launchChecksTheAccountAndDownloads()
    {
        {
            // Sync was turned on after launch() returned, before its chain
            // ended: the chain ends with a download, whatever the status.
            Fixture f(true);
            QCOMPARE(f.tm.d.value(f.g.iCloudAccount).toString(), QString("_alice"));
            QCOMPARE(f.cloud->requests(),
                     QStringList({"query Sync [status]", "query Copy []", "query Deletion [md5,created]"}));
        }
        {
            Fixture f(false);
            QCOMPARE(f.cloud->requests(), QStringList({"query Sync [status]"}));
        }
    }

    void noAccountStopsTheChain()
    {
        bool called = false;
        {
            Fixture f(true, [](MemoryCloudDatabase& cloud) { cloud.switchAccount("", CloudAccountStatus::NoAccount); });
            QCOMPARE(f.tm.d.value(f.g.iCloudAccount).toString(), QString());
            QCOMPARE(f.cloud->requests(), QStringList());
            f.tm.checkAccount([&](const QString&) { called = true; });
            f.settle();
            QVERIFY(!called);
        }
        {
            // Nor does an account check that fails.
            Fixture f(true, [](MemoryCloudDatabase& cloud) {
                cloud.addFault({CloudErrorCode::NetworkFailure, 10, QString(), false});
            });
            QCOMPARE(f.tm.d.value(f.g.iCloudAccount).toString(), QString());
            QCOMPARE(f.cloud->requests(), QStringList());
        }
        // No database at all is no account too.
        TestHome home;
        FakePasteboard pasteboard;
        NotificationCenter center;
        TaskManager alone({&pasteboard, nullptr, nullptr, nullptr, nullptr}, center);
        alone.launch();
        alone.setCloudSyncOn(true);
        alone.checkAccount([&](const QString&) { called = true; });
        alone.fetchFromCloud();
        alone.removeFromCloud({TVNCore::md5FromString("x")});
        QVERIFY(alone.waitUntilIdle(5000));
        QVERIFY(!called);
    }

    void syncRecordsAreReadAndWrittenWhateverTheSetting()
    {
        Fixture f(false);
        const QString account = "_alice";
        auto status = [&f, &account] {
            int found = -1;
            f.tm.fetchSyncStatus(account, [&](const QString& name, int value) {
                QCOMPARE(name, account);
                found = value;
            });
            f.settle();
            return found;
        };
        QCOMPARE(status(), 0); // no record yet

        f.tm.saveSyncStatus(account, 1);
        f.settle();
        QCOMPARE(status(), 1);
        f.tm.saveSyncStatus(account, 0);
        f.settle();
        f.tm.saveSyncStatus(account, 1);
        f.settle();
        // One record, rewritten in place, still found by its account.
        const QList<CloudRecord> records = f.cloud->records(f.g.recordSync);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].string("account"), std::optional<QString>(account));
        QCOMPARE(records[0].integer("status"), std::optional<qint64>(1));
        QCOMPARE(records[0].integer("created"), std::optional<qint64>(f.now()));
        QCOMPARE(status(), 1);

        // Nothing happens for an empty account.
        f.newRequests();
        f.tm.saveSyncStatus(QString(), 1);
        f.tm.fetchSyncStatus(QString(), [](const QString&, int) { QFAIL("called"); });
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
    }

    void severalSyncRecords()
    {
        // Two computers made one each: a lookup reads the last, a save rewrites the first.
        Fixture f(false, [](MemoryCloudDatabase& cloud) {
            for (qint64 status : {0, 1}) {
                cloud.addRecord(*TaskManager::makeRecord(
                                    {{"account", "_alice"}, {"status", status}, {"created", qint64(1)}}, "Sync"),
                                false);
            }
        });
        int found = -1;
        f.tm.fetchSyncStatus("_alice", [&](const QString&, int value) { found = value; });
        f.settle();
        QCOMPARE(found, 1);
        f.tm.saveSyncStatus("_alice", 1);
        f.settle();
        const QList<CloudRecord> records = f.cloud->records(f.g.recordSync);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].integer("status"), std::optional<qint64>(1));
        QCOMPARE(records[0].integer("created"), std::optional<qint64>(f.now()));
        QCOMPARE(records[1].integer("created"), std::optional<qint64>(1));
    }

    void anAccountChangeMayTurnSyncOffNeverOn()
    {
        // Bob turned sync on elsewhere: switching to him keeps it on.
        Fixture f(true, [](MemoryCloudDatabase& cloud) {
            cloud.switchAccount("bob");
            cloud.addRecord(*TaskManager::makeRecord({{"account", "_bob"}, {"status", qint64(1)}}, "Sync"), false);
            cloud.switchAccount("alice");
        });
        f.cloud->switchAccount("bob");
        f.settle();
        QCOMPARE(f.tm.d.value(f.g.iCloudAccount).toString(), QString("_bob"));
        QVERIFY(f.tm.isCloudSyncOn());
        // Carol never did: sync goes off.
        f.cloud->switchAccount("carol");
        f.settle();
        QCOMPARE(f.tm.d.value(f.g.iCloudAccount).toString(), QString("_carol"));
        QVERIFY(!f.tm.isCloudSyncOn());
        // Back to Bob: an account change never turns it on.
        f.cloud->switchAccount("bob");
        f.settle();
        QVERIFY(!f.tm.isCloudSyncOn());
        // The pane's writes.
        f.tm.setCloudSyncOn(true);
        f.tm.rememberCloudAccount("_bob");
        QCOMPARE(f.tm.d.value(f.g.useICloud), QVariant(qint64(1)));
        QCOMPARE(f.tm.d.value(f.g.lastICloudAccount), QVariant(QString("_bob")));
    }

    void makeRecord()
    {
        QCOMPARE(TaskManager::makeRecord({{"content", "x"}}, "Copy"), std::nullopt);
        QCOMPARE(TaskManager::makeRecord({{"md5", qint64(5)}}, "Copy"), std::nullopt);
        const auto copy =
            TaskManager::makeRecord({{"md5", "abc"}, {"n", qint64(3)}, {"list", QStringList{"a"}}}, "Copy");
        QVERIFY(copy);
        QCOMPARE(copy->recordName, QString("abc"));
        QCOMPARE(copy->fields.keys(), QStringList({"md5", "n"})); // a list is no record value
        const auto sync = TaskManager::makeRecord({{"status", 1}}, "Sync");
        QVERIFY(sync && sync->recordName.isEmpty());
        QCOMPARE(sync->integer("status"), std::optional<qint64>(1));
    }

    void uploadsEachSavedBatch()
    {
        Fixture f(true);
        // A file copy whose original is gone uploads its cached file and gets
        // its missing thumbnail; a file that is no image, without thumbnail, is
        // left out.
        const QString cached = f.home.cacheFolder() + "/files/x/shot.png";
        QVERIFY(writeImage(cached, Qt::red));
        // One whose original was changed after it was copied: its cached bytes go.
        const QString changed = f.home.dir.filePath("changed.png");
        const QString changedCache = f.home.cacheFolder() + "/files/z/changed.png";
        QVERIFY(writeImage(changed, Qt::yellow) && writeImage(changedCache, Qt::cyan));
        const QString notes = f.home.cacheFolder() + "/files/y/notes.txt";
        QDir().mkpath(QFileInfo(notes).path());
        QVERIFY(writeFileAtomically(notes, "plain words"));
        f.capture(
            {Fixture::text("hello", f.now()),
             {{"created", f.now()},
              {"md5", md5Of(cached)},
              {"content", "shot.png"},
              {"url", f.home.dir.filePath("gone.png")},
              {"curl", cached}},
             {{"created", f.now()},
              {"md5", md5Of(changedCache)},
              {"content", "changed.png"},
              {"url", changed},
              {"curl", changedCache}},
             {{"created", f.now()}, {"md5", md5Of(notes)}, {"content", "notes.txt"}, {"url", notes}, {"curl", notes}}});
        QCOMPARE(f.newRequests(), QStringList({"modify 3/0"}));
        QCOMPARE(md5Of(f.cloud->record(md5Of(changedCache))->asset("r_img")->filePath), md5Of(changedCache));

        const auto text = f.cloud->record(TVNCore::md5FromString("hello"));
        QVERIFY(text);
        QCOMPARE(text->integer("img"), std::optional<qint64>(2));
        QCOMPARE(text->string("content"), std::optional<QString>("hello"));
        QCOMPARE(text->integer("created"), std::optional<qint64>(f.now()));
        QVERIFY(!text->asset("r_img") && !text->asset("s_img"));

        const auto image = f.cloud->record(md5Of(cached));
        QVERIFY(image);
        QCOMPARE(image->integer("img"), std::optional<qint64>(1));
        QCOMPARE(md5Of(image->asset("r_img")->filePath), md5Of(cached));
        QVERIFY(QFileInfo::exists(cached + "_32x32@2x.png"));
        // The list thumbnail, 32 points at twice the pixels, in the 40 × 30 picture's shape.
        QCOMPARE(QImage(image->asset("s_img")->filePath).size(), QSize(64, 48));
        QVERIFY(!f.cloud->record(md5Of(notes)));

        // A batch in which no copy gives a record makes no request, and is
        // not tried again.
        f.capture({{{"created", f.now()},
                    {"md5", TVNCore::md5FromString("lost")},
                    {"content", "lost.png"},
                    {"url", "/nowhere/lost.png"},
                    {"curl", "/nowhere/cached.png"}}});
        QCOMPARE(f.newRequests(), QStringList());
        QCOMPARE(f.pending(), QStringList());
    }

    void syncOffMovesNothing()
    {
        Fixture f(true);
        f.capture({Fixture::text("kept", f.now())});
        f.cloud->addRecord(f.textRecord("remote", f.now()), true);
        f.settle();
        QVERIFY(f.stored(TVNCore::md5FromString("remote")));
        f.newRequests();

        f.tm.setCloudSyncOn(false);
        f.capture({Fixture::text("local only", f.now())});
        f.cloud->addRecord(f.textRecord("remote 2", f.now()), true);
        emit f.cloud->recordsMissed();
        f.clock.advance(100);
        f.tm.fetchFromCloud();
        QVERIFY(f.tm.deleteCopy(f.tm.history().copies().first()));
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
        QVERIFY(f.cloud->record(TVNCore::md5FromString("kept")));
        QVERIFY(!f.stored(TVNCore::md5FromString("remote 2")));
    }

    void downloadsAreSpacedOut()
    {
        Fixture f(true);
        // The launch downloaded at f.now(); 30 seconds on is too early.
        f.clock.advance(30);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
        f.clock.advance(1);
        f.tm.fetchFromCloud();
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));
        // Missed notifications are made up at once, and space the next download.
        f.clock.advance(1);
        emit f.cloud->recordsMissed();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));
        f.clock.advance(30);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
    }

    // The server's clock decides the window and the dates: a computer whose
    // clock is a year ahead still downloads the cloud's copies and dates them
    // by its own clock, and a record dated past the server's now is now.
    void aComputerWhoseClockIsAheadStillDownloads()
    {
        constexpr qint64 year = 365LL * 24 * 3600;
        Fixture f(true);
        f.cloud->setServerClock([&f] { return f.clock.nowMsecs - year * 1000; });
        f.clock.advance(31);
        const qint64 serverNow = f.now() - year;
        const CloudRecord recent = f.textRecord("an hour ago", serverNow - 3600);
        const CloudRecord future = f.textRecord("from a clock ahead", serverNow + 10 * 24 * 3600);
        const CloudRecord old = f.textRecord("four months ago", serverNow - 120 * 24 * 3600);
        for (const CloudRecord& record : {recent, future, old}) {
            f.cloud->addRecord(record, false);
        }
        f.tm.fetchFromCloud();
        f.settle();
        QVERIFY(f.stored(recent.recordName));
        QCOMPARE(f.stored(recent.recordName)->created, f.now() - 3600);
        QCOMPARE(f.stored(future.recordName)->created, f.now());
        QVERIFY(!f.stored(old.recordName));
        // What this computer uploads carries the server's date.
        f.capture({Fixture::text("made here", f.now())});
        QCOMPARE(f.cloud->record(TVNCore::md5FromString("made here"))->integer("created"),
                 std::optional<qint64>(f.now() - year));
    }

    // Copies made on a computer whose clock is years behind reach a fresh one;
    // the clock's setting back does not stop its own downloads either.
    void copiesFromAClockBehindReachAFreshComputer()
    {
        constexpr qint64 years = 5 * 365LL * 24 * 3600;
        auto cloud = std::make_shared<MemoryCloudDatabase>();
        cloud->setServerClock([] { return QDateTime::currentMSecsSinceEpoch(); });
        {
            Fixture behind(true, {}, nullptr, cloud);
            behind.clock.nowMsecs -= years * 1000;
            behind.tm.fetchFromCloud();
            behind.settle();
            QCOMPARE(behind.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));
            behind.capture({Fixture::text("from the past", behind.now())});
            const qint64 uploaded = cloud->record(TVNCore::md5FromString("from the past"))->integer("created").value();
            QVERIFY(qAbs(uploaded - QDateTime::currentSecsSinceEpoch()) < 60);
        }
        Fixture fresh(true, {}, nullptr, cloud);
        const std::optional<Copy> copy = fresh.stored(TVNCore::md5FromString("from the past"));
        QVERIFY(copy);
        QVERIFY(qAbs(copy->created - fresh.now()) < 60);
    }

    // Copies dated while this computer's clock was a year ahead come down to
    // now once the server's clock shows that this one is right again: they do
    // not stay above every new copy.
    void copiesFromAClockThatWasAheadComeDownToNow()
    {
        const QString md5 = TVNCore::md5FromString("from a year ahead");
        auto ahead = std::make_unique<Fixture>(true);
        ahead->clock.advance(365LL * 24 * 3600);
        ahead->capture({Fixture::text("from a year ahead", ahead->now())});
        std::unique_ptr<TestHome> home = std::move(ahead->homeFolder);
        const std::shared_ptr<MemoryCloudDatabase> cloud = ahead->cloud;
        ahead.reset();

        Fixture f(true, {}, std::move(home), cloud);
        QVERIFY(f.stored(md5)->created <= f.now());
        QCOMPARE(f.tm.history().copies().first()->created, f.stored(md5)->created);
        f.clock.advance(5);
        f.capture({Fixture::text("new", f.now())});
        QCOMPARE(f.tm.history().copies().first()->md5, TVNCore::md5FromString("new"));
    }

    void theMainWindowAsksForDownloads()
    {
        Fixture f(true);
        CopyWindowController window(f.tm);
        f.clock.advance(31);
        QEvent activation(QEvent::ActivationChange);
        QCoreApplication::sendEvent(&window, &activation);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));

        // Its 90-second timer runs only while sync is on; so does the database's
        // watch for other computers' copies.
        QVERIFY(window.isCloudsTimerRunning() && f.cloud->watching);
        f.cloud->switchAccount("bob"); // no Sync record: sync goes off
        f.settle();
        QVERIFY(!window.isCloudsTimerRunning() && !f.cloud->watching);
        f.tm.setCloudSyncOn(true);
        QVERIFY(window.isCloudsTimerRunning() && f.cloud->watching);
    }

    void downloadsTheWindowOnlyWhenSomethingIsMissing()
    {
        Fixture f(true);
        f.cloud->setPageSize(2);
        // Five records; four of them stored here already.
        QList<QVariantMap> local;
        for (int i = 0; i < 4; ++i) {
            const QString text = QString("text %1").arg(i);
            local.append(Fixture::text(text, f.now() - i));
            f.cloud->addRecord(f.textRecord(text, f.now() - i), false);
        }
        f.capture(local);
        f.newRequests();
        // Older than the window: never asked for.
        const CloudRecord old = f.textRecord("old", TaskManager::fetchStartDate() - 1);
        f.cloud->addRecord(old, false);
        // One that can never be stored is fetched once; after that it does not
        // count as missing, or every download would fetch the whole window.
        CloudRecord broken = f.textRecord("broken", f.now());
        broken.fields.insert("md5", QString("not a digest"));
        f.cloud->addRecord(broken, false);
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(),
                 QStringList({"query Copy []", "query Copy []", "query Copy []", "query Deletion [md5,created]",
                              "query Copy", "query Copy", "query Copy"}));

        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(),
                 QStringList({"query Copy []", "query Copy []", "query Copy []", "query Deletion [md5,created]"}));

        const qint64 created = f.now() - 10;
        const CloudRecord image = f.imageRecord("photo.png", Qt::blue, created);
        f.cloud->addRecord(image, false);
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        // Every page of digests, every page of whole records; then the new copy
        // goes up again with the refresh of its save.
        QCOMPARE(f.newRequests(),
                 QStringList({"query Copy []", "query Copy []", "query Copy []", "query Deletion [md5,created]",
                              "query Copy", "query Copy", "query Copy", "modify 1/0"}));
        QVERIFY(!f.stored(broken.recordName));
        QCOMPARE(f.storedCount(), 5);
        QVERIFY(!f.stored(old.recordName));
        const std::optional<Copy> copy = f.stored(image.recordName);
        QVERIFY(copy);
        QCOMPARE(copy->content, QString("photo.png"));
        QCOMPARE(copy->created, created);
        QCOMPARE(copy->url, copy->curl);
        QCOMPARE(copy->curl, f.home.cacheFolder() + "/files/" + image.recordName + "/photo.png");
        QCOMPARE(md5Of(copy->curl), image.recordName);
        QCOMPARE(QImage(copy->curl + "_32x32@2x.png").size(), QSize(64, 64));
        QCOMPARE(QImage(copy->curl + "_16x16@2x.png").size(), QSize(32, 32));
        QCOMPARE(f.tm.history().copies().first()->md5, image.recordName);
    }

    void anEncryptedAccountSyncsWhatTheServerCannotRead()
    {
        const std::optional<AccountKey> key = AccountKey::generate();
        const auto cipher = std::make_shared<RecordCipher>(*key, "_alice");
        const auto server = std::make_shared<MemoryCloudDatabase>();
        const QString text = "a text for this account only";
        const QString textMd5 = TVNCore::md5FromString(text);
        QString imageMd5;
        {
            Fixture first(true, {}, nullptr, server, cipher);
            first.capture({Fixture::text(text, first.now() - 5)});
            // A picture from another computer of the account.
            const CloudRecord image = first.imageRecord("photo.png", Qt::red, first.now() - 3);
            imageMd5 = image.recordName;
            QVERIFY(!EncryptedCloudDatabase(server, cipher).modifyRecords({image}, {}, CloudCancelFlag()).error);
            first.clock.advance(31);
            first.tm.fetchFromCloud();
            first.settle();
            QVERIFY(first.stored(imageMd5));
            QVERIFY(first.pending().isEmpty());
        }
        QCOMPARE(server->records("Copy").size(), 2);
        for (const CloudRecord& record : server->records("Copy")) {
            QVERIFY(record.recordName != textMd5 && record.recordName != imageMd5);
            for (const CloudValue& value : record.fields) {
                if (const auto* string = std::get_if<QString>(&value)) {
                    for (const QString& secret : {text, textMd5, imageMd5, QString("photo.png")}) {
                        QVERIFY(!string->contains(secret));
                    }
                }
            }
        }

        // A second computer with the key gets both; started again, it knows them
        // by their names on the server and asks for nothing more.
        const auto secondCipher = [&key] {
            return std::make_shared<RecordCipher>(*AccountKey::fromBytes(key->bytes()), "_alice");
        };
        auto second = std::make_unique<Fixture>(true, std::function<void(MemoryCloudDatabase&)>(), nullptr, server,
                                                secondCipher());
        const std::optional<Copy> copy = second->stored(textMd5);
        QVERIFY(copy);
        QCOMPARE(copy->content, text);
        const std::optional<Copy> picture = second->stored(imageMd5);
        QVERIFY(picture);
        QCOMPARE(md5Of(picture->curl), imageMd5);
        std::unique_ptr<TestHome> home = std::move(second->homeFolder);
        second.reset();
        const qsizetype before = server->requests().size();
        {
            Fixture again(true, {}, std::move(home), server, secondCipher());
            QCOMPARE(server->requests().mid(before),
                     QStringList({"query Sync [status]", "query Copy []", "query Deletion [md5,created,box]"}));
        }

        // A computer with another key stores nothing, and fetches the records
        // it could not open once only.
        Fixture stranger(true, {}, nullptr, server, std::make_shared<RecordCipher>(*AccountKey::generate(), "_alice"));
        QCOMPARE(stranger.storedCount(), 0);
        stranger.newRequests();
        stranger.clock.advance(31);
        stranger.tm.fetchFromCloud();
        stranger.settle();
        QCOMPARE(stranger.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created,box]"}));
        QCOMPARE(stranger.storedCount(), 0);
    }

    void recordsBecomeCopies_data()
    {
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("url");
        const QString md5 = TVNCore::md5FromString("words");
        const QVariantMap text{{"created", qint64(100)}, {"md5", md5}, {"content", "words"}, {"img", qint64(2)}};
        auto with = [&](const QString& key, const QVariant& value) {
            QVariantMap fields = text;
            if (value.isValid()) {
                fields.insert(key, value);
            } else {
                fields.remove(key);
            }
            return fields;
        };
        QTest::newRow("text") << text << true << "";
        QTest::newRow("img 7 is a text") << with("img", qint64(7)) << true << "";
        QTest::newRow("no created") << with("created", QVariant()) << false << "";
        QTest::newRow("created as text") << with("created", "100") << false << "";
        QTest::newRow("no content") << with("content", QVariant()) << false << "";
        QTest::newRow("no img") << with("img", QVariant()) << false << "";
        QTest::newRow("md5 no digest") << with("md5", "../x") << false << "";
        QTest::newRow("another text under the digest") << with("content", "other words") << false << "";
        QTest::newRow("named other than its md5") << with("md5", TVNCore::md5FromString("other")) << false << "";
        QTest::newRow("file without assets") << with("img", qint64(1)) << false << "";
        QVariantMap climbing = with("img", qint64(1));
        climbing.insert("content", "../../escape");
        QTest::newRow("file name that climbs out") << climbing << false << "";
    }

    void recordsBecomeCopies()
    {
        QFETCH(QVariantMap, fields);
        QFETCH(bool, stored);
        QFETCH(QString, url);
        Fixture f(true);
        CloudRecord record = *TaskManager::makeRecord(fields, "Copy");
        record.recordName = TVNCore::md5FromString("words");
        f.cloud->addRecord(record, true);
        f.settle();
        const std::optional<Copy> copy = f.stored(record.recordName);
        QCOMPARE(bool(copy), stored);
        if (copy) {
            QCOMPARE(copy->url, url.isEmpty() ? url : f.home.cacheFolder() + "/" + url);
            QCOMPARE(copy->curl, copy->url);
            QCOMPARE(copy->created, qint64(100));
            QVERIFY(url.isEmpty() || !QFileInfo::exists(copy->curl)); // no asset: no file
        }
        QVERIFY(!QFileInfo::exists(f.home.cacheFolder() + "/escape"));
    }

    // A computer of the account may save anything: a download keeps only what
    // capture would keep here, and what it cannot keep is not fetched again.
    void downloadsKeepWhatCaptureKeeps()
    {
        Fixture f(true);
        f.tm.d.insert(f.g.wordLimits, qint64(10));
        f.tm.d.insert(f.g.sizeLimits, qint64(1));
        CloudRecord tooLarge = f.imageRecord("big.png", Qt::red, f.now());
        const QString bigPath = f.elsewhere.filePath("1 MB and a byte");
        QFile big(bigPath);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(QByteArray(1048577, 'x')) == 1048577);
        big.close();
        tooLarge.recordName = md5Of(bigPath);
        tooLarge.fields.insert("md5", tooLarge.recordName);
        tooLarge.fields.insert("r_img", CloudAsset{bigPath, {}});
        const CloudRecord small = f.imageRecord("small.png", Qt::red, f.now());
        const CloudRecord tooLong = f.textRecord("ten chars!", f.now());
        const CloudRecord shortText = f.textRecord("nine char", f.now());
        for (const CloudRecord& record : {tooLarge, small, tooLong, shortText}) {
            f.cloud->addRecord(record, false);
        }
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        QVERIFY(!f.stored(tooLarge.recordName));
        QVERIFY(!f.stored(tooLong.recordName));
        QVERIFY(f.stored(small.recordName));
        QVERIFY(f.stored(shortText.recordName));
        QVERIFY(!QFileInfo::exists(f.home.cacheFolder() + "/files/" + tooLarge.recordName));
        f.newRequests();

        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));

        // No files at a size limit of 0.
        f.tm.d.insert(f.g.sizeLimits, qint64(0));
        const CloudRecord another = f.imageRecord("another.png", Qt::yellow, f.now());
        f.cloud->addRecord(another, true);
        f.settle();
        QVERIFY(!f.stored(another.recordName));
    }

    void newRecordsArriveAtOnce()
    {
        Fixture f(true);
        f.capture({Fixture::text("mine", f.now())});
        f.newRequests();
        // Right after a full download, and several in a row: each is fetched by name.
        const CloudRecord image = f.imageRecord("a.png", Qt::green, f.now());
        f.cloud->addRecord(image, true);
        f.cloud->addRecord(f.textRecord("second", f.now()), true);
        // One this computer has already, and a name that is no digest.
        f.cloud->addRecord(f.textRecord("mine", f.now()), true);
        emit f.cloud->recordsAdded({"not a digest"});
        f.settle();
        // The notifications that come together are fetched together; their
        // saves go up again, in one request or two.
        const QStringList requests = f.newRequests();
        QCOMPARE(requests.filter("fetch"), QStringList({"fetch 2"}));
        QCOMPARE(requests.filter("modify").size() + requests.contains("modify 2/0"), 2);
        QVERIFY(f.stored(TVNCore::md5FromString("second")));
        QVERIFY(QFileInfo::exists(f.stored(image.recordName)->curl + "_16x16@2x.png"));
        // A fetch by name does not hold back the next full download.
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));
    }

    // Another computer of the account may notify made-up digests by the
    // thousand: they are gathered into few requests, and a real copy among them
    // still arrives.
    void aFloodOfNotificationsStaysSmall()
    {
        Fixture f(true);
        const CloudRecord real = f.textRecord("real", f.now());
        for (int batch = 0; batch < 30; ++batch) {
            QStringList fake;
            for (int i = 0; i < 100; ++i) {
                fake.append(TVNCore::md5FromString(QString("fake %1 %2").arg(batch).arg(i)));
            }
            emit f.cloud->recordsAdded(fake);
            if (batch == 15) {
                f.cloud->addRecord(real, true);
            }
        }
        f.settle();
        QVERIFY(f.stored(real.recordName));
        // Past a thousand names, one full download stands for them all.
        QCOMPARE(f.newRequests(),
                 QStringList({"query Copy []", "query Deletion [md5,created]", "query Copy", "modify 1/0"}));

        // Below that, one fetch by name for what came together.
        QStringList fake;
        for (int i = 0; i < 300; ++i) {
            fake.append(TVNCore::md5FromString(QString("more %1").arg(i)));
        }
        emit f.cloud->recordsAdded(fake);
        emit f.cloud->recordsAdded(fake);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"fetch 300"}));
    }

    // The server may say thousands of times at once that notifications were
    // lost: one full download makes up for them all, the next one spaced out.
    void lostNotificationsAreMadeUpByFewDownloads()
    {
        Fixture f(true);
        const CloudRecord unannounced = f.textRecord("unannounced", f.now());
        f.cloud->addRecord(unannounced, false);
        for (int i = 0; i < 20000; ++i) {
            emit f.cloud->recordsMissed();
        }
        f.settle();
        QVERIFY(f.stored(unannounced.recordName));
        QCOMPARE(f.newRequests().filter("query Copy []").size(), 1);
        // Once more after the spacing, and only then.
        emit f.cloud->recordsMissed();
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
        f.clock.advance(1);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"query Copy []", "query Deletion [md5,created]"}));
    }

    // A picture is taken only with its file, and only when the file is what
    // the record's name says: else a planted picture would stand in for a
    // text the user copies later.
    void picturesAreTakenOnlyWithTheirOwnFile()
    {
        Fixture f(true);
        const CloudRecord genuine = f.imageRecord("genuine.png", Qt::blue, f.now());
        const QString text = "the user's words";
        CloudRecord planted = f.imageRecord("planted.png", Qt::red, f.now());
        planted.recordName = TVNCore::md5FromString(text);
        planted.fields.insert("md5", planted.recordName);
        CloudRecord fileless = f.imageRecord("fileless.png", Qt::green, f.now());
        fileless.fields.remove("r_img");
        for (const CloudRecord& record : {genuine, planted, fileless}) {
            f.cloud->addRecord(record, true);
            f.settle();
        }
        QVERIFY(f.stored(genuine.recordName));
        QVERIFY(!f.stored(planted.recordName));
        QVERIFY(!f.stored(fileless.recordName));
        QVERIFY(!QFileInfo::exists(f.home.cacheFolder() + "/files/" + planted.recordName + "/planted.png"));
        // The user's own copy of that text is a text.
        f.capture({Fixture::text(text, f.now())});
        QCOMPARE(f.stored(planted.recordName)->url, QString());
        QCOMPARE(f.tm.history().copies().first()->content, text);
    }

    // A failed sign-in, then the same account signing in again (a new
    // password): no account change, so sync stays on, and what was copied
    // meanwhile goes up.
    // A file that the download made for itself is moved into the cache, not
    // copied: however large, it is neither read into memory nor kept twice.
    // One whose bytes are not what the record's name says stays out.
    void aDownloadedFileIsMovedIntoTheCache()
    {
        Fixture f(true);
        const auto downloaded = [&f](CloudRecord record, const QString& name) {
            const QString path = f.elsewhere.filePath(name);
            QFile::copy(record.asset("r_img")->filePath, path);
            CloudAsset asset{path, {}};
            asset.movable = true;
            record.fields.insert("r_img", asset);
            return record;
        };
        const CloudRecord picture = downloaded(f.imageRecord("moved.png", Qt::magenta, f.now()), "download-1");
        CloudRecord other = downloaded(f.imageRecord("other.png", Qt::cyan, f.now()), "download-2");
        other.recordName = TVNCore::md5FromString("something else");
        other.fields.insert("md5", other.recordName);
        const QString path = picture.asset("r_img")->filePath;
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        f.tm.applyFetchedRecords({{picture.recordName, picture}, {other.recordName, other}});
        f.settle();
        const std::optional<Copy> copy = f.stored(picture.recordName);
        QVERIFY(copy);
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(copy->curl).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(md5Of(copy->curl), picture.recordName);
        QVERIFY(!f.stored(other.recordName));
        QVERIFY(QFileInfo::exists(other.asset("r_img")->filePath));
    }

    void theSameAccountSigningInAgainIsNoChange()
    {
        Fixture f(true);
        f.cloud->addFault({CloudErrorCode::NotAuthenticated, QVariant(), QString(), true});
        emit f.cloud->signInRefused("the cloud server refused the sign-in");
        f.capture({Fixture::text("meanwhile", f.now())});
        QCOMPARE(f.notifier.delivered.size(), 1);
        QCOMPARE(f.notifier.delivered[0].first, QString("Quillo cannot sign in to the cloud"));
        QVERIFY(f.notifier.delivered[0].second.contains("the cloud server refused the sign-in"));
        QCOMPARE(f.pending({"meanwhile"}), QStringList({"+meanwhile"}));

        f.cloud->clearFaults();
        f.cloud->switchAccount("alice");
        f.settle();
        QVERIFY(f.tm.isCloudSyncOn());
        f.clock.advance(2);
        f.settle();
        QVERIFY(f.cloud->record(TVNCore::md5FromString("meanwhile")));
        QCOMPARE(f.pending(), QStringList());
    }

    // At the quit the model stays (it lives until the process ends) but its
    // cloud work stops: a slow download on its way is cancelled and waited
    // for, and nothing starts afterwards, not even the download a window
    // asks for as it loses the focus.
    void quittingStopsTheCloudWork()
    {
        Fixture f(true);
        f.cloud->setDelay(60000);
        f.clock.advance(31);
        // The server's clock is read first, then the query goes: each request
        // has its watchdog.
        const qsizetype watchdogs = f.clock.waiting();
        f.tm.fetchFromCloud();
        QTRY_VERIFY(f.clock.waiting() >= watchdogs + 2);
        QElapsedTimer waited;
        waited.start();
        f.tm.stopCloudSync(30000);
        QVERIFY(waited.elapsed() < 30000);
        QCOMPARE(f.tm.q3.operationCount(), 0);
        QCOMPARE(f.newRequests(), QStringList({"cancelled"}));
        QVERIFY(!f.cloud->watching);

        f.cloud->setDelay(0);
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.capture({Fixture::text("after the quit", f.now())});
        f.tm.checkAccount([](const QString&) {});
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
    }

    // Two downloads may store one record at once (a notification racing the
    // full download): the copy keeps the date it was made.
    void aRecordStoredTwiceKeepsItsDate()
    {
        Fixture f(true);
        const CloudRecord record = f.textRecord("twice", f.now() - 3600);
        f.tm.applyFetchedRecords({{record.recordName, record}});
        f.tm.applyFetchedRecords({{record.recordName, record}});
        f.settle();
        QCOMPARE(f.stored(record.recordName)->created, f.now() - 3600);
        QCOMPARE(f.tm.history().rowCount(), 1);
        QCOMPARE(f.tm.history().copies().first()->created, f.now() - 3600);
    }

    void deletionsRemoveRecords()
    {
        Fixture f(true);
        QList<QVariantMap> copies;
        for (int i = 0; i < 5; ++i) {
            copies.append(Fixture::text(QString("copy %1").arg(i), f.now() - i));
        }
        f.capture(copies);
        QCOMPARE(f.cloud->records("Copy").size(), 5);
        f.newRequests();
        QVERIFY(f.tm.deleteCopy(f.tm.history().copies().first()));
        QVERIFY(f.tm.deleteCopies({TVNCore::md5FromString("copy 1"), TVNCore::md5FromString("copy 2")}));
        // Copies the list has not loaded: their records go too.
        QList<CopyRef> loaded = f.tm.history().copies();
        const CopyRef unloaded = loaded.takeLast();
        f.tm.history().load(loaded.mid(0, loaded.size() - 1));
        QVERIFY(!f.tm.deleteCopy(unloaded));
        QVERIFY(f.tm.resetDatabase());
        f.settle();
        // Deletions that come while one is on its way share the next request,
        // each with the record that tells the other computers.
        for (const QString& request : f.newRequests()) {
            QVERIFY2(QRegularExpression("^modify (\\d+)/\\1$").match(request).hasMatch(), qPrintable(request));
        }
        QCOMPARE(f.cloud->records("Copy").size(), 0);
        QCOMPARE(f.cloud->records("Deletion").size(), 5);
        QCOMPARE(f.pending(), QStringList());
    }

    // With the setting on, a deletion leaves a record that names the copy and
    // the server's time; with it off, the copy's record goes and nothing more.
    // A deletion whose record the server did not take waits like any other.
    void aDeletionTellsTheOtherComputersWhenAsked()
    {
        Fixture f(true);
        f.capture({Fixture::text("told", f.now()), Fixture::text("untold", f.now()), Fixture::text("late", f.now())});
        const QString told = TVNCore::md5FromString("told");
        QVERIFY(f.tm.isDeleteEverywhereOn());
        QVERIFY(f.tm.deleteCopies({told}));
        f.settle();
        const std::optional<CloudRecord> deletion = f.cloud->record(CloudSync::deletionRecordName(told));
        QVERIFY(deletion && !f.cloud->record(told));
        QCOMPARE(deletion->recordType, QString("Deletion"));
        QCOMPARE(deletion->string("md5"), std::optional<QString>(told));
        QCOMPARE(deletion->integer("created"), std::optional<qint64>(f.now()));

        f.tm.setDeleteEverywhere(false);
        const QString untold = TVNCore::md5FromString("untold");
        QVERIFY(f.tm.deleteCopies({untold}));
        f.settle();
        QVERIFY(!f.cloud->record(untold) && !f.cloud->record(CloudSync::deletionRecordName(untold)));

        f.tm.setDeleteEverywhere(true);
        const QString late = TVNCore::md5FromString("late");
        f.cloud->addFault({CloudErrorCode::NetworkFailure, QVariant(), CloudSync::deletionRecordName(late)});
        QVERIFY(f.tm.deleteCopies({late}));
        f.settle();
        QCOMPARE(f.pending({"late"}), QStringList({"-late"}));
        f.clock.advance(120);
        f.settle();
        QVERIFY(f.cloud->record(CloudSync::deletionRecordName(late)) && !f.cloud->record(late));
        QCOMPARE(f.pending(), QStringList());
    }

    // Another computer's deletion record removes the copy here, file and
    // thumbnails included, unless the copy was made again after it (here, or
    // in the cloud) or the record is not what its name says.
    void deletionsFromOtherComputersApplyHere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted after it came") << "plain" << true;
        QTest::newRow("copied again here since") << "newer here" << false;
        QTest::newRow("made again in the cloud") << "in the cloud" << false;
        QTest::newRow("record named after another copy") << "misnamed" << false;
        QTest::newRow("md5 no digest") << "no digest" << false;
    }
    void deletionsFromOtherComputersApplyHere()
    {
        QFETCH(QString, kind);
        QFETCH(bool, deleted);
        Fixture f(true);
        // The server's clock is an hour ahead: the record's date is the server's.
        f.cloud->setServerClock([&f] { return f.clock.nowMsecs + 3600 * 1000; });
        const CloudRecord picture = f.imageRecord("shot.png", Qt::green, f.now() + 3600 - 600);
        const QString md5 = picture.recordName;
        f.tm.applyFetchedRecords({{md5, picture}});
        f.settle();
        const QString file = f.stored(md5)->curl;
        QVERIFY(QFileInfo::exists(file) && QFileInfo::exists(file + "_16x16@2x.png"));
        if (kind == "newer here") {
            QVERIFY(f.tm.managedObjectContext().updateCreated(md5, f.now() - 60));
        } else {
            QVERIFY(f.tm.managedObjectContext().updateCreated(md5, f.now() - 600));
        }
        // The computer that deleted it took its record from the cloud, unless
        // it was made again there.
        CloudCancelFlag never;
        if (kind != "in the cloud") {
            QVERIFY(!f.cloud->modifyRecords({}, {md5}, never).error);
        }
        CloudRecord deletion = *TaskManager::makeRecord(
            {{"md5", kind == "no digest" ? QString("../x") : md5}, {"created", f.now() + 3600 - 300}}, "Deletion");
        deletion.recordName = CloudSync::deletionRecordName(kind == "misnamed" ? TVNCore::md5FromString("x") : md5);
        f.cloud->addRecord(deletion, false);
        f.newRequests();
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        QCOMPARE(!f.stored(md5), deleted);
        QCOMPARE(f.tm.history().isEmpty(), deleted);
        QCOMPARE(!QFileInfo::exists(file) && !QFileInfo::exists(file + "_32x32@2x.png"), deleted);
        // The deletion came from the cloud: nothing goes back there for it.
        QCOMPARE(f.pending(), QStringList());
        QVERIFY(!f.newRequests().contains(QRegularExpression("^modify")));
    }

    // A deletion the server has not confirmed stays in the store, across a
    // restart: no download brings the copy back, and it goes once the server
    // takes it.
    void aDeletionWaitsUntilTheServerConfirmsIt()
    {
        const QString md5 = TVNCore::md5FromString("gone");
        auto first = std::make_unique<Fixture>(true);
        first->capture({Fixture::text("gone", first->now())});
        QVERIFY(first->cloud->record(md5));
        first->cloud->addFault({CloudErrorCode::NetworkFailure, QVariant(), md5, true});
        QVERIFY(first->tm.deleteCopy(first->tm.history().copies().first()));
        first->settle();
        QCOMPARE(first->pending({"gone"}), QStringList({"-gone"}));
        // Neither a full download, nor a notification, nor records handed over
        // bring it back.
        first->newRequests();
        first->clock.advance(31);
        first->tm.fetchFromCloud();
        emit first->cloud->recordsAdded({md5});
        first->tm.applyFetchedRecords({{md5, *first->cloud->record(md5)}});
        first->settle();
        QVERIFY(!first->stored(md5));
        const QStringList requests = first->newRequests();
        QVERIFY(!requests.contains("query Copy") && !requests.contains("fetch 1"));
        // Quit and start again, still offline.
        std::unique_ptr<TestHome> home = std::move(first->homeFolder);
        const std::shared_ptr<MemoryCloudDatabase> cloud = first->cloud;
        first.reset();
        Fixture f(true, {}, std::move(home), cloud);
        QVERIFY(!f.stored(md5));
        QCOMPARE(f.pending({"gone"}), QStringList({"-gone"}));
        // The server takes it: the record goes, and so does what waited.
        f.cloud->clearFaults();
        f.clock.advance(120);
        f.settle();
        QVERIFY(!f.cloud->record(md5));
        QCOMPARE(f.pending(), QStringList());
    }

    // A copy deleted here after a download found it missing, but before the
    // download is stored, stays deleted: the download does not bring it back,
    // and its deletion still waits for the server instead of an upload.
    void aDeletionBeforeADownloadIsStoredStays()
    {
        Fixture f(true);
        const CloudRecord record = f.textRecord("from elsewhere", f.now());
        const QString md5 = record.recordName;
        f.cloud->addRecord(record, false);
        f.cloud->addFault({CloudErrorCode::NetworkFailure, QVariant(), md5, true});
        // The download checks now; the store takes it once the work before it ends.
        QSemaphore storing;
        f.tm.performOnPrivateContext([&storing] { storing.acquire(); });
        f.tm.applyFetchedRecords({{md5, record}});
        // Meanwhile the copy came by another way (an earlier download) and is deleted.
        QVERIFY(f.tm.managedObjectContext().insertCopies({Copy{"from elsewhere", f.now(), "", md5, ""}}));
        QVERIFY(f.tm.deleteCopies({md5}));
        storing.release();
        f.settle();
        QVERIFY(!f.stored(md5));
        QCOMPARE(f.pending({"from elsewhere"}), QStringList({"-from elsewhere"}));
    }

    // An upload whose copy the store cannot read when its turn comes stays in
    // the outbox, and goes once the copy can be read again.
    void anUploadWhoseCopyCannotBeReadWaits()
    {
        Fixture f(true);
        const QString md5 = TVNCore::md5FromString("unread");
        f.cloud->addFault({CloudErrorCode::NetworkFailure, QVariant(), md5, true});
        f.capture({Fixture::text("unread", f.now())});
        QCOMPARE(f.pending({"unread"}), QStringList({"+unread"}));
        // The copies cannot be read meanwhile; what waits for the cloud can.
        QVERIFY(changeStore(f.home.storePath(), "ALTER TABLE Copy RENAME COLUMN content TO unreadable;"));
        f.cloud->clearFaults();
        f.clock.advance(120);
        f.settle();
        QCOMPARE(f.pending({"unread"}), QStringList({"+unread"}));
        QVERIFY(!f.cloud->record(md5));

        QVERIFY(changeStore(f.home.storePath(), "ALTER TABLE Copy RENAME COLUMN unreadable TO content;"));
        f.capture({Fixture::text("later", f.now())});
        QVERIFY(f.cloud->record(md5));
        QCOMPARE(f.pending(), QStringList());
    }

    void failedRecordsAreAbortedOrRetried_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QVariant>("retryAfter");
        QTest::addColumn<QString>("line");
        // Whatever the server says or does not say, a change is tried again
        // unless the code says it never will succeed.
        QTest::newRow("no interval") << 7 << QVariant() << "";
        QTest::newRow("interval not a number") << 7 << QVariant("5") << "";
        QTest::newRow("cancelled") << 20 << QVariant() << "";
        QTest::newRow("refused sign-in") << 9 << QVariant() << "";
        QTest::newRow("10") << 10 << QVariant(5) << "PermissionFailure, abort.";
        QTest::newRow("11") << 11 << QVariant(5) << "Unknown Item, abort.";
        QTest::newRow("12") << 12 << QVariant(5) << "Invalid Arguments, abort.";
        QTest::newRow("15") << 15 << QVariant(5) << "Server Rejected Request, abort.";
        QTest::newRow("19") << 19 << QVariant(5.5) << "Constraint Violation, abort.";
        QTest::newRow("19 without interval") << 19 << QVariant() << "Constraint Violation, abort.";
    }

    void failedRecordsAreAbortedOrRetried()
    {
        QFETCH(int, code);
        QFETCH(QVariant, retryAfter);
        QFETCH(QString, line);
        Fixture f(true);
        f.cloud->addFault({code, retryAfter, TVNCore::md5FromString("refused"), true});
        ConsoleCapture console;
        f.capture({Fixture::text("refused", f.now())});
        f.clock.advance(3600);
        f.settle();
        if (line.isEmpty()) {
            QCOMPARE(f.newRequests(), QStringList({"modify 1/0", "modify 1/0"}));
            QCOMPARE(console.text().count("failed: "), 1);
            QCOMPARE(f.pending({"refused"}), QStringList({"+refused"}));
        } else {
            QCOMPARE(f.newRequests(), QStringList({"modify 1/0"}));
            QVERIFY2(!console.text().contains("failed: "), qPrintable(console.text()));
            QVERIFY2(console.text().contains(line), qPrintable(console.text()));
            QCOMPARE(f.pending(), QStringList());
        }
    }

    // A failed batch goes again as one, after pauses that grow up to a cap
    // (or the server's longer interval), with one log line for the failure and
    // one when it ends; changes that come meanwhile wait for it.
    void aFailedBatchGoesAgainAfterGrowingPauses()
    {
        Fixture f(true);
        const QString md5 = TVNCore::md5FromString("busy");
        f.cloud->addFault({CloudErrorCode::RequestRateLimited, 5, md5, true});
        ConsoleCapture console;
        f.capture({Fixture::text("busy", f.now())});
        const QString deadline =
            QDateTime::fromMSecsSinceEpoch(f.clock.nowMsecs + 5000, QTimeZone::utc()).toString(Qt::ISODateWithMs);
        const QRegularExpression first(
            "^failed: injected failure 7, retry for operation: modify-records operation #\\d+ \\(1 to save, 0 to "
            "delete\\), for database: memory database, after: "
                + QRegularExpression::escape(deadline) + "$",
            QRegularExpression::MultilineOption);
        QVERIFY2(first.match(console.text()).hasMatch(), qPrintable(console.text()));
        QCOMPARE(f.newRequests(), QStringList({"modify 1/0"}));

        f.capture({Fixture::text("meanwhile", f.now())});
        QCOMPARE(f.newRequests(), QStringList());
        // The server's 5 seconds while they are longer, then 8, 16, ... up to
        // 120; the batch that waited goes whole, what failed in it again.
        QString batch = "modify 2/0";
        for (const int pause : {5, 5, 8, 16, 32, 64, 120, 120, 120}) {
            f.clock.advance(pause - 1);
            f.settle();
            QCOMPARE(f.newRequests(), QStringList());
            f.clock.advance(1);
            f.settle();
            QCOMPARE(f.newRequests(), QStringList({batch}));
            batch = "modify 1/0";
        }
        QCOMPARE(console.text().count("failed: "), 1);
        QVERIFY(f.cloud->record(TVNCore::md5FromString("meanwhile")));
        QVERIFY(!f.cloud->record(md5));

        // The server takes it: the record lands, nothing more is tried, and the
        // next failure is told again.
        f.cloud->clearFaults();
        f.clock.advance(120);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"modify 1/0"}));
        QVERIFY(f.cloud->record(md5));
        QCOMPARE(console.text().count("the cloud takes changes again"), 1);
        f.clock.advance(600);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
        f.cloud->addFault({CloudErrorCode::NetworkFailure, QVariant(), QString(), false});
        f.capture({Fixture::text("later", f.now())});
        QCOMPARE(console.text().count("failed: "), 2);
    }

    void aWholeRequestFailureRetriesTheBatch()
    {
        Fixture f(true);
        f.cloud->addFault({CloudErrorCode::ServiceUnavailable, 2, QString(), false});
        f.capture({Fixture::text("one", f.now()), Fixture::text("two", f.now())});
        QCOMPARE(f.newRequests(), QStringList({"modify 2/0"}));
        QCOMPARE(f.cloud->records("Copy").size(), 0);
        f.clock.advance(2);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"modify 2/0"}));
        QCOMPARE(f.cloud->records("Copy").size(), 2);
    }

    // An upload that missed the server (a quit while offline) goes at the next start.
    void uploadsWaitAcrossARestart()
    {
        auto first = std::make_unique<Fixture>(true);
        first->cloud->addFault({CloudErrorCode::NetworkFailure, QVariant(), QString(), true});
        first->capture({Fixture::text("offline", first->now())});
        QCOMPARE(first->pending({"offline"}), QStringList({"+offline"}));
        std::unique_ptr<TestHome> home = std::move(first->homeFolder);
        const std::shared_ptr<MemoryCloudDatabase> cloud = first->cloud;
        first.reset();
        cloud->clearFaults();
        Fixture f(true, {}, std::move(home), cloud);
        QVERIFY(f.cloud->record(TVNCore::md5FromString("offline")));
        QCOMPARE(f.pending(), QStringList());
    }

    void aRetryDueAfterSyncWentOffDoesNothing()
    {
        Fixture f(true);
        f.cloud->addFault({CloudErrorCode::ZoneBusy, 1, TVNCore::md5FromString("late"), false});
        f.capture({Fixture::text("late", f.now())});
        f.newRequests();
        f.tm.setCloudSyncOn(false);
        f.clock.advance(5);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList());
        // It waits in the store until sync is on again and the server answers.
        f.tm.setCloudSyncOn(true);
        f.clock.advance(31);
        f.tm.fetchFromCloud();
        f.settle();
        // The outbox goes once the server answered, beside the rest of the download.
        QStringList requests = f.newRequests();
        requests.sort();
        QCOMPARE(requests, QStringList({"modify 1/0", "query Copy []", "query Deletion [md5,created]"}));
        QVERIFY(f.cloud->record(TVNCore::md5FromString("late")));
    }

    void theWatchdogCancelsASlowRequest()
    {
        Fixture f(true);
        f.capture({Fixture::text("slow", f.now())});
        f.newRequests();
        f.cloud->setDelay(30000);
        QElapsedTimer elapsed;
        elapsed.start();
        const qsizetype timers = f.clock.waiting();
        QVERIFY(f.tm.deleteCopy(f.tm.history().copies().first()));
        QTRY_VERIFY(f.clock.waiting() > timers); // the request's watchdog is set
        f.clock.advance(59);
        QVERIFY(!f.tm.waitUntilIdle(200)); // still waiting on the database
        f.clock.advance(1);
        f.settle();
        QVERIFY(elapsed.elapsed() < 20000);
        QCOMPARE(f.newRequests(), QStringList({"cancelled"}));
        QVERIFY(f.cloud->record(TVNCore::md5FromString("slow")));
        // A cancelled change goes again.
        f.cloud->setDelay(0);
        f.clock.advance(2);
        f.settle();
        QCOMPARE(f.newRequests(), QStringList({"modify 1/1"}));
        QVERIFY(!f.cloud->record(TVNCore::md5FromString("slow")));
    }
};

QTEST_MAIN(CloudSyncTest)
#include "cloud_sync_test.moc"
