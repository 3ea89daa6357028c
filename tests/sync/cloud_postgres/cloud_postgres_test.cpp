// The PostgreSQL cloud database against a real server (with_cloud_server.sh
// starts it and adds the accounts alice and bob).
#include "platform/ProcessPrivacy.h"
#include "store/TaskManager.h"
#include "support/ConsoleCapture.h"
#include "support/FakePlatform.h"
#include "support/ManualClock.h"
#include "support/MemorySecretStore.h"
#include "support/TestHome.h"
#include "sync/AccountKeys.h"
#include "sync/EncryptedCloudDatabase.h"
#include "sync/PostgresCloudDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <torven/TVNCore.h>
#include <unistd.h>

namespace {

// Reads a setting that the wrapper script exports, such as the server's port, its folder, the test
// folder or the script's path. An unset variable gives an empty string, and a connection string
// built from it would then lack that value.
QString serverEnv(const char* name)
{
    return qEnvironmentVariable(name);
}

// Builds a TCP connection string for one account, taking the password from that account's own
// password file in the test folder. The extra keywords come last. Tests that pass passfile= or
// dbname= here rely on libpq letting a repeated keyword replace the earlier one.
QByteArray conninfoOf(const QString& account, const QString& extra = {})
{
    return QString("host=127.0.0.1 port=%1 dbname=quillo user=%2 passfile=%3/%2.pgpass %4")
        .arg(serverEnv("CLOUD_SERVER_PORT"), account, serverEnv("CLOUD_TEST_FOLDER"), extra)
        .toUtf8();
}

// Each call builds a separate database object. Two calls for the same account therefore act as two
// computers of that account, which the notification tests need.
std::unique_ptr<PostgresCloudDatabase> databaseOf(const QString& account)
{
    return std::make_unique<PostgresCloudDatabase>(conninfoOf(account), "test database of " + account);
}

// Builds a Copy record whose md5 field repeats its name. Its img field is 2; pictureRecord sets it
// to 1 and adds the two file fields.
CloudRecord copyRecord(const QString& name, qint64 created, const QString& content)
{
    CloudRecord record;
    record.recordType = "Copy";
    record.recordName = name;
    record.fields = {{"created", created}, {"md5", name}, {"content", content}, {"img", qint64(2)}};
    return record;
}

// A raw connection as one account, for what a hostile client could send.
struct RawSession {
    // The connection is tried when the object is made. A failure shows only through connected()
    // and PQerrorMessage, which the connection-limit test reads. The destructor finishes the
    // connection either way.
    explicit RawSession(const QString& account) : connection(PQconnectdb(conninfoOf(account).constData())) {}
    ~RawSession() { PQfinish(connection); }
    bool connected() const { return PQstatus(connection) == CONNECTION_OK; }
    // The first value of the answer, or "ERROR <sqlstate>".
    QString run(const QByteArray& sql)
    {
        // PQexec runs every statement in the string and keeps only the last result, so "BEGIN;
        // SELECT 1" answers "1". A failing statement stops the rest, and its SQLSTATE becomes the
        // answer.
        PGresult* result = PQexec(connection, sql.constData());
        QString answer;
        if (PQresultStatus(result) == PGRES_TUPLES_OK) {
            // A query that returns no rows gives the literal "no rows", so it cannot be confused
            // with an empty value.
            answer = PQntuples(result) ? QString::fromUtf8(PQgetvalue(result, 0, 0)) : QString("no rows");
        } else if (PQresultStatus(result) == PGRES_COMMAND_OK) {
            // PQcmdTuples is empty for commands without a row count, such as LISTEN, SET, COMMIT
            // or CALL; that is why tests expect "" from them. For INSERT or DELETE it is the
            // count.
            answer = QString::fromUtf8(PQcmdTuples(result));
        } else {
            // The isolation tests compare against these codes, chiefly 42501 (insufficient
            // privilege) and 23503 (foreign key violation).
            answer = "ERROR " + QString::fromUtf8(PQresultErrorField(result, PG_DIAG_SQLSTATE));
        }
        PQclear(result);
        return answer;
    }
    // The payloads of the first notifications to arrive, within 20 seconds.
    QStringList nextNotifications()
    {
        QStringList payloads;
        (void)QTest::qWaitFor([&] { return !(payloads = notifications(20)).isEmpty(); }, 20000);
        return payloads;
    }
    // The payloads of the notifications that arrive within `milliseconds`.
    QStringList notifications(int milliseconds)
    {
        QStringList payloads;
        // qWait keeps the Qt event loop running while it waits. Only after it does PQconsumeInput
        // read what the socket holds, and PQnotifies then drains the queued notifications in the
        // order they arrived.
        QTest::qWait(milliseconds);
        PQconsumeInput(connection);
        while (PGnotify* notification = PQnotifies(connection)) {
            payloads.append(QString::fromUtf8(notification->extra));
            // Each notification is freed once its payload has been copied into the list.
            PQfreemem(notification);
        }
        return payloads;
    }
    // Left public so tests can pass it straight to libpq, for PQtransactionStatus, PQsendQuery and
    // PQerrorMessage.
    PGconn* connection;
};

// cloud-server.sh, with `input` on its standard input.
int serverScript(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess script;
    script.start(serverEnv("CLOUD_SERVER_SCRIPT"), arguments);
    // Writes the input, usually a password and a newline, then closes standard input so the script
    // sees its end. Callers check only the exit code, where 0 means success.
    script.write(input);
    script.closeWriteChannel();
    script.waitForFinished(60000);
    return script.exitCode();
}

// A program run as the server's administrator: the cluster's owner, who
// reaches it over the Unix socket.
void startAsAdministrator(QProcess& process, const QString& program, const QStringList& arguments)
{
    // When the test runs as root, the program is started as the postgres user through runuser.
    // Otherwise the current user is taken as the cluster's owner.
    if (geteuid() == 0) {
        process.start("runuser", QStringList{"-u", "postgres", "--", program} + arguments);
    } else {
        process.start(program, arguments);
    }
}

QString administratorConninfo()
{
    // The host is the server's directory, which libpq treats as the folder of a Unix socket rather
    // than a TCP address. The port selects that socket's name.
    return QString("host=%1 port=%2 dbname=quillo").arg(serverEnv("CLOUD_SERVER_DIR"), serverEnv("CLOUD_SERVER_PORT"));
}

// The first value of the answer to `sql` as the administrator.
QString administratorAnswer(const QString& sql)
{
    QProcess psql;
    // -X skips any psqlrc, and -tA prints bare, unaligned values. -q keeps command tags such as
    // DELETE out of the output, so only a SELECT's value shows. ON_ERROR_STOP makes the first
    // error end the run.
    startAsAdministrator(psql, "psql",
                         {"-X", "-q", "-tA", "-v", "ON_ERROR_STOP=1", "-d", administratorConninfo(), "-c", sql});
    psql.waitForFinished(60000);
    // Only the first output line is kept, which matches RawSession::run. An error writes nothing
    // to standard output, so the answer is then "".
    return QString::fromUtf8(psql.readAllStandardOutput()).section('\n', 0, 0);
}

// Used to compare the names a query returned as a set, ignoring their order.
QSet<QString> namesOf(const QList<CloudRecord>& records)
{
    QSet<QString> names;
    for (const CloudRecord& record : records) {
        names.insert(record.recordName);
    }
    return names;
}

// What a database told, collected on the test's thread (the database tells from its own).
class Heard : public QObject {
public:
    // The connections use this object as their context. When the database emits from its own
    // thread, the lambdas are therefore queued to the test's thread. They run only while that
    // thread processes events, which QTRY_COMPARE and qWait do.
    explicit Heard(CloudDatabase* database)
    {
        connect(database, &CloudDatabase::recordsAdded, this,
                [this](const QStringList& names) { added.append(names); });
        connect(database, &CloudDatabase::recordsMissed, this, [this] { ++missed; });
    }
    // One entry per recordsAdded emission, holding the names from that notification.
    QList<QStringList> added;
    // Counts the recordsMissed emissions, each a request for a full fetch.
    int missed = 0;
};

// Turns watching on and waits until the listening connection is subscribed.
bool watch(PostgresCloudDatabase& database)
{
    database.setWatching(true);
    // Without this wait, a save made right away could be announced before the subscription exists
    // and never be heard. The result is false after 10 s without a subscription.
    return QTest::qWaitFor([&] { return database.listening(); }, 10000);
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Returns the path only when every byte was written, else an empty string. A failure therefore
    // surfaces as an unreadable path in any record built from it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

// Bytes that do not compress, `words` times four of them.
QByteArray randomBytes(qsizetype words)
{
    // Uninitialized skips zero-filling because fillRange then writes exactly `words` 32-bit
    // values, covering the whole buffer. For example, randomBytes(64) gives 256 bytes.
    QByteArray bytes(words * 4, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
    return bytes;
}

// A picture's record as another computer saves it: the file and its thumbnail.
CloudRecord pictureRecord(const QString& file, const QString& thumbnail, qint64 created)
{
    QFile bytes(file);
    bytes.open(QIODevice::ReadOnly);
    // The record's name is the MD5 of the file's bytes, which tests later compare with a
    // downloaded file's digest. The file is read without checking whether it opened.
    const QString md5 = TVNCore::md5StringFromData(bytes.readAll());
    CloudRecord record = copyRecord(md5, created, QFileInfo(file).fileName());
    record.fields["img"] = qint64(1);
    record.fields["r_img"] = CloudAsset{file, {}};
    record.fields["s_img"] = CloudAsset{thumbnail, {}};
    return record;
}

// Alice's database, counting the requests for whole records.
class CountingDatabase : public PostgresCloudDatabase {
public:
    CountingDatabase() : PostgresCloudDatabase(conninfoOf("alice"), "counted database of alice") {}
    CloudQueryPage query(const CloudQuery& query, const std::optional<CloudCursor>& from,
                         const std::optional<QStringList>& desiredKeys, int resultsLimit,
                         const CloudCancelFlag& cancel) override
    {
        // Queries with no desiredKeys fetch whole records, files included. Counting them lets a
        // test see whether a record was asked for again.
        if (!desiredKeys) {
            ++wholeRecordQueries;
        }
        return PostgresCloudDatabase::query(query, from, desiredKeys, resultsLimit, cancel);
    }
    // Atomic so that the test thread can read it with load() while the synchronising code calls
    // query elsewhere.
    std::atomic<int> wholeRecordQueries{0};
};

// Quillo on a computer of alice's, its clock `aheadSeconds` off, syncing with
// files of up to 1 MB.
struct Computer {
    Computer(std::shared_ptr<CloudDatabase> database, qint64 aheadSeconds)
        : tm({&pasteboard, &workspace, &notifier, &alerts, database}, center)
    {
        // Shifts this computer's clock by whole seconds. With a year of 31536000 s, every local
        // date lies that far after the server's.
        clock.nowMsecs += aheadSeconds * 1000;
        // The clock is set before launch, and the size limit before sync is turned on, so the
        // first sync already runs with both in place.
        tm.cloudSync().setClock(clock.clock());
        tm.launch();
        tm.d.insert(Variables::shared().sizeLimits, qint64(1));
        tm.setCloudSyncOn(true);
    }
    // Gives pending work up to 20 s to finish before the fakes and the home folder go away. The
    // wait's result is ignored.
    ~Computer() { tm.waitUntilIdle(20000); }
    std::optional<Copy> stored(const QString& md5)
    {
        // value_or(std::nullopt) collapses the fetch's result into one optional. Tests can then
        // use stored(md5) as a truth value or dereference it.
        return tm.managedObjectContext().fetchCopy(md5).value_or(std::nullopt);
    }
    // Seconds on this computer's clock, including its offset.
    qint64 now() const { return clock.nowMsecs / 1000; }

    TestHome home;
    ManualClock clock;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    NotificationCenter center;
    TaskManager tm;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, calling init before each one. All
// tests share one server and its two accounts, so a test that changes server state affects those
// after it.
class CloudPostgresTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Each test starts with no announcement counted against its accounts.
        QCOMPARE(administratorAnswer("DELETE FROM quillo.announcement_rate; SELECT 'cleared'"), QString("cleared"));
        for (const QString account : {"alice", "bob"}) {
            RawSession session(account);
            // Confirms that the password file signs in as the intended account before anything is
            // deleted.
            QCOMPARE(session.run("SELECT current_user"), account);
            // delete_records receives every record name the session can see. The isolation tests
            // show these are only the account's own rows, so each account starts the test empty.
            session.run("SELECT quillo.delete_records(array(SELECT record_name FROM quillo.records))");
        }
    }

    // The process keeps its secrets: no core file, and no program it starts
    // inherits the connection string.
    void secretsStayInTheProcess()
    {
        // Both the soft and the hard core limit must be zero. An unprivileged process cannot raise
        // a hard limit again, so later code cannot bring core files back.
        QVERIFY(forbidCoreDumps());
        rlimit core{};
        QCOMPARE(getrlimit(RLIMIT_CORE, &core), 0);
        QCOMPARE(core.rlim_cur, rlim_t(0));
        QCOMPARE(core.rlim_max, rlim_t(0));
        // Still dumpable: the desktop portal identifies its caller through /proc/<pid>/root.
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
        // Both variables carry secrets. configured() must read them and remove them from the
        // environment, because the child started below inherits whatever remains.
        qputenv("QUILLO_CLOUD_CONNINFO", "host=/nonexistent password=secret-word");
        qputenv("PGPASSWORD", "other-secret");
        const auto database = PostgresCloudDatabase::configured();
        QCOMPARE(database->description(), QString("PostgreSQL (QUILLO_CLOUD_CONNINFO)"));
        QProcess child;
        child.start("env", QStringList());
        QVERIFY(child.waitForFinished(10000));
        const QByteArray environment = child.readAllStandardOutput();
        // PATH= shows the child ran and printed its environment. Without it, an empty output could
        // pass the absence checks below by accident.
        QVERIFY(environment.contains("PATH="));
        QVERIFY(!environment.contains("QUILLO_CLOUD_CONNINFO"));
        QVERIFY(!environment.contains("secret-word"));
        QVERIFY(!environment.contains("PGPASSWORD"));
        QVERIFY(!environment.contains("other-secret"));
    }

    // A password given in PGPASSWORD still signs in once it left the environment.
    void aPasswordFromTheEnvironmentSignsIn()
    {
        QFile pgpass(serverEnv("CLOUD_TEST_FOLDER") + "/alice.pgpass");
        QVERIFY(pgpass.open(QIODevice::ReadOnly));
        // The line's fifth field; a backslash escapes the next character.
        QList<QByteArray> fields(1);
        // chopped(1) drops the newline at the end of the first line. The loop then splits on
        // unescaped colons, so a line such as h:5432:quillo:alice:p\:w yields five fields with p:w
        // last.
        const QByteArray line = pgpass.readLine().chopped(1);
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line.at(i) == '\\' && i + 1 < line.size()) {
                fields.last().append(line.at(++i));
            } else if (line.at(i) == ':') {
                fields.append(QByteArray());
            } else {
                fields.last().append(line.at(i));
            }
        }
        // Exactly five fields: host, port, database, user and password, in the password file's
        // order.
        QCOMPARE(fields.size(), 5);
        const QByteArray password = fields.last();
        // passfile=/nonexistent replaces the account's own file, so the only password left is the
        // one in PGPASSWORD.
        qputenv("QUILLO_CLOUD_CONNINFO", conninfoOf("alice", "passfile=/nonexistent"));
        qputenv("PGPASSWORD", password);
        const auto database = PostgresCloudDatabase::configured();
        // configured() has already removed PGPASSWORD from the environment. The sign-ins below
        // still succeed, so the password was kept inside the object.
        QVERIFY(qgetenv("PGPASSWORD").isEmpty());
        std::optional<CloudError> error;
        QCOMPARE(database->accountStatus(&error), CloudAccountStatus::Available);
        QCOMPARE(database->userRecordName(&error), std::optional<QString>("alice"));
    }

    void recordsWithFilesRoundTrip()
    {
        auto database = databaseOf("alice");
        QTemporaryDir folder;
        // The image is 8 + 200000 + 3 = 200011 bytes, mostly zeros, ending in "end". A truncated
        // download would fail the byte comparison.
        QByteArray image("\x89PNG\r\n\x1a\n", 8);
        image += QByteArray(200000, '\0') + "end";
        // Passing the length keeps the embedded NUL: the value is 11 bytes long, where a C-string
        // constructor would stop after five.
        const QByteArray thumbnail("small\0thumb", 11);
        QFile file(folder.filePath("image.png"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        file.close();
        QFile thumbFile(folder.filePath("thumb.png"));
        QVERIFY(thumbFile.open(QIODevice::WriteOnly) && thumbFile.write(thumbnail) == thumbnail.size());
        thumbFile.close();

        CloudRecord imageCopy = copyRecord("0123456789abcdef0123456789abcdef", 1700000000, "image.png");
        imageCopy.fields["img"] = qint64(1);
        imageCopy.fields["r_img"] = CloudAsset{file.fileName(), {}};
        imageCopy.fields["s_img"] = CloudAsset{thumbFile.fileName(), {}};
        const CloudRecord textCopy =
            copyRecord("fedcba9876543210fedcba9876543210", 9007199254740993LL, "héllo ☁️ \"x\"");
        CloudRecord sync;
        sync.recordType = "Sync";
        // The Sync record has no name. The server gives it one, which the test reads back from the
        // save's result.
        sync.fields = {{"account", QString("alice")}, {"status", qint64(1)}, {"created", qint64(1700000001)}};

        // Downloaded files go to a private folder, which is cleared of what a
        // crash left there.
        const QString downloads = folder.filePath("cache/downloads");
        QVERIFY(QDir().mkpath(downloads));
        QFile left(downloads + "/quillo-asset-left");
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        // setDownloadFolder must remove what earlier runs left there. The mask 0x0077 selects the
        // group and other bits of QFile::Permissions, and none may be set.
        QVERIFY(database->setDownloadFolder(downloads));
        QVERIFY(!left.exists());
        QCOMPARE(QFileInfo(downloads).permissions() & 0x0077, QFile::Permissions());

        CloudCancelFlag cancel;
        const CloudModifyResult saved = database->modifyRecords({imageCopy, textCopy, sync}, {}, cancel);
        QVERIFY(!saved.error);
        // The test takes the results in the order the records were given, so index 2 is the Sync
        // record.
        QCOMPARE(saved.records.size(), 3);
        for (const CloudRecordResult& result : saved.records) {
            QVERIFY2(!result.error, qPrintable(result.error ? result.error->description : QString()));
        }
        const QString syncName = saved.records[2].recordName;
        QVERIFY(!syncName.isEmpty());
        QCOMPARE(saved.records[2].record->recordName, syncName);

        CloudQueryPage fetched = database->fetchRecords(
            {imageCopy.recordName, textCopy.recordName, syncName, "no-such-record"}, std::nullopt, cancel);
        QVERIFY(!fetched.error);
        QCOMPARE(fetched.records.size(), 3);
        QString downloadedImage;
        for (const CloudRecord& record : fetched.records) {
            if (record.recordName == textCopy.recordName) {
                QCOMPARE(record.recordType, QString("Copy"));
                // An equal field count shows that nothing was added or lost on the way.
                QCOMPARE(record.fields.size(), textCopy.fields.size());
                QCOMPARE(record.integer("created"), std::optional<qint64>(9007199254740993LL));
                QCOMPARE(record.string("content"), textCopy.string("content"));
                QCOMPARE(record.integer("img"), std::optional<qint64>(2));
            } else if (record.recordName == imageCopy.recordName) {
                QCOMPARE(record.integer("img"), std::optional<qint64>(1));
                QCOMPARE(record.string("content"), std::optional<QString>("image.png"));
                const auto original = record.asset("r_img");
                const auto small = record.asset("s_img");
                QVERIFY(original && small);
                QFile download(original->filePath);
                QVERIFY(download.open(QIODevice::ReadOnly));
                QCOMPARE(download.readAll(), image);
                QFile smallDownload(small->filePath);
                QVERIFY(smallDownload.open(QIODevice::ReadOnly));
                QCOMPARE(smallDownload.readAll(), thumbnail);
                downloadedImage = original->filePath;
                QCOMPARE(QFileInfo(downloadedImage).path(), downloads);
            } else {
                QCOMPARE(record.recordName, syncName);
                QCOMPARE(record.recordType, QString("Sync"));
                QCOMPARE(record.string("account"), std::optional<QString>("alice"));
                QCOMPARE(record.integer("status"), std::optional<qint64>(1));
            }
        }
        // A downloaded file lives as long as its asset.
        fetched.records.clear();
        QVERIFY(!QFile::exists(downloadedImage));

        // Names and digests only: no other field, no file.
        const CloudQueryPage digests = database->fetchRecords({imageCopy.recordName}, QStringList{"md5"}, cancel);
        QCOMPARE(digests.records.size(), 1);
        QCOMPARE(digests.records[0].fields.keys(), QStringList{"md5"});

        // A copy never changes once made; a Sync record is rewritten.
        CloudRecord changedCopy = textCopy;
        changedCopy.fields["content"] = QString("changed");
        CloudRecord changedSync = sync;
        changedSync.recordName = syncName;
        changedSync.fields["status"] = qint64(0);
        // Both saves report no error. The copy still keeps its original content, while the Sync
        // record takes the new status.
        const CloudModifyResult again = database->modifyRecords({changedCopy, changedSync}, {}, cancel);
        QVERIFY(!again.error && !again.records[0].error && !again.records[1].error);
        const CloudQueryPage after = database->fetchRecords({textCopy.recordName, syncName}, std::nullopt, cancel);
        QCOMPARE(after.records.size(), 2);
        for (const CloudRecord& record : after.records) {
            if (record.recordType == "Copy") {
                QCOMPARE(record.string("content"), textCopy.string("content"));
            } else {
                QCOMPARE(record.integer("status"), std::optional<qint64>(0));
            }
        }

        // Deleting removes the record with its files; a name that does not exist is no failure.
        const CloudModifyResult deleted = database->modifyRecords({}, {imageCopy.recordName, "no-such-record"}, cancel);
        // Both deletions succeed, including the unknown name. Afterwards alice has no asset rows
        // left, so the record's files went with it.
        QVERIFY(!deleted.error && !deleted.records[0].error && !deleted.records[1].error);
        QVERIFY(database->fetchRecords({imageCopy.recordName}, std::nullopt, cancel).records.isEmpty());
        QCOMPARE(RawSession("alice").run("SELECT count(*) FROM quillo.assets"), QString("0"));
    }

    // Files come in slices, a large one byte for byte; one past the size
    // limit stays on the server, only its size told.
    void largeFilesComeInSlicesOrStayOnTheServer()
    {
        auto database = databaseOf("alice");
        QTemporaryDir folder;
        // 9*256*1024+1 = 2359297 words, which is 9437188 bytes: just over 9 MiB of data that does
        // not compress.
        const QByteArray large = randomBytes(9 * 256 * 1024 + 1);
        const CloudRecord record = pictureRecord(writeFile(folder.filePath("large.png"), large),
                                                 writeFile(folder.filePath("thumb.png"), "thumbnail"), 1700000000);
        CloudCancelFlag never;
        QVERIFY(!database->modifyRecords({record}, {}, never).error);
        const QString downloads = folder.filePath("downloads");
        QVERIFY(database->setDownloadFolder(downloads));

        CloudQueryPage whole = database->fetchRecords({record.recordName}, std::nullopt, never);
        QVERIFY(!whole.error);
        QFile file(whole.records.value(0).asset("r_img").value_or(CloudAsset{}).filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == large);
        // Clearing this fetch deletes its download, so the later folder count sees only the
        // limited fetch's files.
        whole.records.clear();

        // A limit of 9437187, one byte under the file's size, makes the file just too large and
        // tests the boundary exactly.
        database->setAssetSizeLimit(large.size() - 1);
        const CloudQueryPage limited = database->fetchRecords({record.recordName}, std::nullopt, never);
        QVERIFY(!limited.error);
        const std::optional<CloudAsset> left = limited.records.value(0).asset("r_img");
        QVERIFY(left && left->isLeftOnServer());
        // The record still describes the file, giving its full size in leftOnServerBytes, while
        // the thumbnail under the limit is downloaded.
        QCOMPARE(left->leftOnServerBytes, qint64(large.size()));
        QVERIFY(!limited.records[0].asset("s_img")->isLeftOnServer());
        // Only the thumbnail is written to the download folder.
        QCOMPARE(QDir(downloads).entryList(QDir::Files).size(), 1); // the thumbnail alone
    }

    // The server's clock decides: a computer whose clock is a year ahead
    // downloads the cloud's copies, dated by its own clock, and uploads its
    // own dated by the server's.
    void aComputerWhoseClockIsAheadStillSyncs()
    {
        // A year is 31536000 seconds.
        constexpr qint64 year = 365LL * 24 * 3600;
        const QString theirs = "copied an hour ago elsewhere";
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        auto database = std::shared_ptr<PostgresCloudDatabase>(databaseOf("alice"));
        CloudCancelFlag never;
        // The cloud copy is dated one hour before the real time, by the server's reckoning.
        QVERIFY(!database->modifyRecords({copyRecord(TVNCore::md5FromString(theirs), now - 3600, theirs)}, {}, never)
                     .error);

        Computer ahead(database, year);
        QTRY_VERIFY_WITH_TIMEOUT(ahead.stored(TVNCore::md5FromString(theirs)), 20000);
        // The downloaded copy is moved onto the computer's clock. Its stored date must lie within
        // a minute of the computer's own now minus an hour, not of the server's.
        QVERIFY(qAbs(ahead.stored(TVNCore::md5FromString(theirs))->created - (ahead.now() - 3600)) < 60);

        const QString mine = "copied here just now";
        // The local copy is dated by the computer's clock, a year ahead of the server.
        ahead.tm.insertCopies({{{"created", ahead.now()},
                                {"md5", TVNCore::md5FromString(mine)},
                                {"content", mine},
                                {"url", QString()},
                                {"curl", QString()}}},
                              false);
        std::optional<qint64> uploaded;
        // The assignment inside the condition retries the fetch until created is present. The
        // value must then lie within a minute of the real time, so the upload used the server's
        // time rather than the computer's.
        QTRY_VERIFY_WITH_TIMEOUT((uploaded = database->fetchRecords({TVNCore::md5FromString(mine)}, std::nullopt, never)
                                                 .records.value(0)
                                                 .integer("created")),
                                 20000);
        QVERIFY(qAbs(*uploaded - QDateTime::currentSecsSinceEpoch()) < 60);
    }

    // A record whose file is past the size limit is not downloaded, and not
    // asked for again at the next download; a picture beside it arrives whole.
    void aFileTooLargeIsNeitherDownloadedNorAskedForAgain()
    {
        QTemporaryDir folder;
        // A small, real PNG, well under the computer's size limit.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(folder.filePath("picture.png")));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const CloudRecord picture =
            pictureRecord(folder.filePath("picture.png"), folder.filePath("picture.png"), now - 60);
        // 512*1024+1 words is 2097156 bytes, about 2 MiB, past the computer's 1 MB limit. The
        // record is dated 30 s after the picture.
        const CloudRecord tooLarge = pictureRecord(writeFile(folder.filePath("large.png"), randomBytes(512 * 1024 + 1)),
                                                   folder.filePath("picture.png"), now - 30);
        auto database = std::make_shared<CountingDatabase>();
        CloudCancelFlag never;
        QVERIFY(!database->modifyRecords({picture, tooLarge}, {}, never).error);
        const QString downloads = folder.filePath("downloads");
        QVERIFY(database->setDownloadFolder(downloads));

        Computer computer(database, 0);
        // Waiting for the picture and then for idle ensures that the too-large record has also
        // been dealt with before anything is counted.
        QTRY_VERIFY_WITH_TIMEOUT(computer.stored(picture.recordName), 20000);
        QVERIFY(computer.tm.waitUntilIdle(20000));
        // curl holds the stored file's path. Its MD5 must equal the record name, so the picture
        // arrived whole.
        QFile file(computer.stored(picture.recordName)->curl);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(TVNCore::md5StringFromData(file.readAll()), picture.recordName);
        QVERIFY(!computer.stored(tooLarge.recordName));
        // A single whole-record query served both records; the too-large one was not requested
        // again on its own.
        QCOMPARE(database->wholeRecordQueries.load(), 1);

        // The clock moves on and a download is forced. The count staying at 1 shows that no whole
        // record was requested again, and the download folder stays empty.
        computer.clock.advance(31);
        computer.tm.fetchFromCloud();
        QVERIFY(computer.tm.waitUntilIdle(20000));
        QCOMPARE(database->wholeRecordQueries.load(), 1);
        QVERIFY(QDir(downloads).entryList(QDir::Files).isEmpty());
    }

    void queriesPageNewestFirst()
    {
        auto database = databaseOf("alice");
        CloudCancelFlag cancel;
        QList<CloudRecord> records;
        for (int i = 0; i < 25; ++i) {
            // Three records share each second, so pages break inside equal times.
            records.append(copyRecord(QString("copy-%1").arg(i, 2, 10, QChar('0')), 1000 + i / 3, "text"));
        }
        CloudRecord sync;
        sync.recordType = "Sync";
        sync.fields = {{"account", QString("alice")}, {"status", qint64(1)}, {"created", qint64(5000)}};
        // The Sync record is dated later than every copy, yet a query for Copy must not return it.
        records.append(sync);
        QVERIFY(!database->modifyRecords(records, {}, cancel).error);

        const CloudQuery recent{
            "Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(1002)}, "created"};
        QList<CloudRecord> all;
        std::optional<CloudCursor> cursor;
        int pages = 0;
        // Pages of 4 give 4, 4, 4, 4 and 3 records. The last page carries no cursor, ending the
        // loop after 5 pages. The 20-page cap stops the loop if a cursor never runs out.
        do {
            const CloudQueryPage page = database->query(recent, cursor, QStringList{"md5"}, 4, cancel);
            QVERIFY(!page.error);
            QVERIFY(page.records.size() <= 4);
            all += page.records;
            cursor = page.cursor;
            ++pages;
        } while (cursor && pages < 20);
        // Records 6 to 24 (created 1002 to 1008), newest first and by name within a second.
        QCOMPARE(all.size(), 19);
        QCOMPARE(pages, 5);
        for (int i = 0; i < all.size(); ++i) {
            // Within one second the names come in descending order: 1007 gives copy-23, copy-22,
            // copy-21. The second page ends inside 1005, at copy-17, and the next page must
            // continue from there.
            QCOMPARE(all[i].recordName, QString("copy-%1").arg(24 - i, 2, 10, QChar('0')));
            QCOMPARE(all[i].fields.keys(), QStringList{"md5"});
        }

        // The Sync lookup: one unsorted page in the database's own size.
        const CloudQuery lookup{"Sync", {"account", CloudPredicate::Comparison::Equal, QString("alice")}, {}};
        // A results limit of 0 leaves the page size to the database. Because there is no sort key,
        // no cursor comes back.
        const CloudQueryPage syncPage = database->query(lookup, std::nullopt, QStringList{"status"}, 0, cancel);
        QVERIFY(!syncPage.error && !syncPage.cursor);
        QCOMPARE(syncPage.records.size(), 1);
        QCOMPARE(syncPage.records[0].integer("status"), std::optional<qint64>(1));
        const CloudQuery nobody{"Sync", {"account", CloudPredicate::Comparison::Equal, QString("bob")}, {}};
        // None of alice's Sync records names bob, so the answer is empty rather than an error.
        QVERIFY(database->query(nobody, std::nullopt, std::nullopt, 0, cancel).records.isEmpty());
    }

    void failuresCarryTheirCodes()
    {
        auto database = databaseOf("alice");
        CloudCancelFlag cancel;
        std::optional<CloudError> error;
        QCOMPARE(database->accountStatus(&error), CloudAccountStatus::Available);
        QVERIFY(!error);
        QCOMPARE(database->userRecordName(&error), std::optional<QString>("alice"));

        // Who cannot sign in has no account; the password never shows.
        for (const QByteArray& conninfo :
             {conninfoOf("alice", "password=wrong passfile=/nonexistent"), conninfoOf("nobody"),
              QByteArray("service=quillo-not-configured password=secret-word")}) {
            PostgresCloudDatabase refused(conninfo, "refused");
            QCOMPARE(refused.accountStatus(&error), CloudAccountStatus::NoAccount);
            QVERIFY2(error, conninfo.constData());
            QCOMPARE(error->code, CloudErrorCode::NotAuthenticated);
            QVERIFY(!error->description.contains("wrong") && !error->description.contains("secret-word"));
            QVERIFY(!refused.userRecordName(&error));
        }

        // A server without Quillo's database or schema is not set up: no
        // account can be told, and requests fail for good.
        QFile pgpass(serverEnv("CLOUD_TEST_FOLDER") + "/alice.pgpass");
        QVERIFY(pgpass.open(QIODevice::ReadOnly));
        QTemporaryDir folder;
        QFile anyDatabase(folder.filePath("pgpass"));
        QVERIFY(anyDatabase.open(QIODevice::WriteOnly));
        // Replacing the database field with the wildcard * makes alice's password apply to
        // whatever dbname a connection names. Owner-only permissions are needed because libpq
        // ignores a password file that others can read.
        anyDatabase.write(pgpass.readAll().replace(":quillo:", ":*:"));
        anyDatabase.close();
        anyDatabase.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Accounts may not connect to the server's own databases, whose
        // statistics views would show every session of the server.
        PGconn* administrators =
            PQconnectdb(conninfoOf("alice", "passfile=" + anyDatabase.fileName() + " dbname=postgres").constData());
        // The refusal comes from the server's connect privilege, reported as "permission denied
        // for database", not from a wrong password.
        QVERIFY(QString(PQerrorMessage(administrators)).contains("permission denied for database"));
        PQfinish(administrators);
        // plain has no quillo schema, and none does not exist at all. Both must give
        // CouldNotDetermine with ServerRejectedRequest, and a query must fail the same way.
        QCOMPARE(administratorAnswer("CREATE DATABASE plain"), QString());
        for (const char* database : {"plain", "none"}) {
            const QByteArray conninfo =
                conninfoOf("alice", "passfile=" + anyDatabase.fileName() + " dbname=" + QString(database));
            PostgresCloudDatabase unprepared(conninfo, "unprepared");
            QCOMPARE(unprepared.accountStatus(&error), CloudAccountStatus::CouldNotDetermine);
            QVERIFY(error);
            QCOMPARE(error->code, CloudErrorCode::ServerRejectedRequest);
            const CloudQuery all{"Copy", {}, "created"};
            const CloudQueryPage nothing = unprepared.query(all, std::nullopt, std::nullopt, 0, cancel);
            QVERIFY(nothing.error);
            QCOMPARE(nothing.error->code, CloudErrorCode::ServerRejectedRequest);
        }

        // A query the database cannot answer, a record the server refuses, a
        // file that cannot be read: each its own failure, the rest is saved.
        const CloudQuery badSort{"Copy", {}, "content"};
        // content is not a sortable key, so the query is refused with InvalidArguments.
        const CloudQueryPage page = database->query(badSort, std::nullopt, std::nullopt, 0, cancel);
        QVERIFY(page.error);
        QCOMPARE(page.error->code, CloudErrorCode::InvalidArguments);
        CloudRecord missingFile = copyRecord("with-missing-file", 1, "x.png");
        missingFile.fields["r_img"] = CloudAsset{"/nonexistent/x.png", {}};
        // The 300-character name breaks a server constraint, and the missing file cannot be read.
        // Each fails on its own with its own code, while "fine" is still saved.
        const CloudModifyResult result = database->modifyRecords(
            {copyRecord(QString(300, 'n'), 1, "name too long"), missingFile, copyRecord("fine", 1, "fine")}, {},
            cancel);
        QVERIFY(!result.error);
        QCOMPARE(result.records.size(), 3);
        QVERIFY(result.records[0].error && result.records[1].error);
        QCOMPARE(result.records[0].error->code, CloudErrorCode::ConstraintViolation);
        QCOMPARE(result.records[1].error->code, CloudErrorCode::InvalidArguments);
        // A constraint violation is final: no retry delay is attached to it.
        QVERIFY(!result.records[0].error->userInfo.contains(CloudError::retryAfterKey));
        QVERIFY(!result.records[2].error);
        // Only "fine" exists afterwards; the record with the missing file was not saved in part.
        QCOMPARE(database->fetchRecords({"fine", "with-missing-file"}, std::nullopt, cancel).records.size(), 1);

        CloudCancelFlag cancelled;
        // The flag is already raised when the call starts. Both the whole result and its one
        // record fail, the whole with OperationCancelled.
        cancelled.cancelled = true;
        const CloudModifyResult gaveUp = database->modifyRecords({copyRecord("late", 1, "late")}, {}, cancelled);
        QVERIFY(gaveUp.error);
        QCOMPARE(gaveUp.error->code, CloudErrorCode::OperationCancelled);
        QCOMPARE(gaveUp.records.size(), 1);
        QVERIFY(gaveUp.records[0].error);
    }

    void cancellingStopsAWaitingStatement()
    {
        auto database = databaseOf("alice");
        CloudRecord sync;
        sync.recordType = "Sync";
        sync.recordName = "the-sync-record";
        sync.fields = {{"status", qint64(0)}};
        const CloudCancelFlag never;
        // The record must exist first, so that the second session can hold its row.
        QVERIFY(!database->modifyRecords({sync}, {}, never).error);

        // Another session holds the record, so the save waits until it is cancelled.
        RawSession holder("alice");
        // Inside the open transaction, save_record keeps the row locked until ROLLBACK, so the
        // database's save of the same name blocks on it.
        holder.run("BEGIN");
        QCOMPARE(holder.run("SELECT saved_name FROM quillo.save_record('the-sync-record', 'Sync', '{}')"),
                 sync.recordName);
        CloudCancelFlag cancel;
        // The canceller raises the flag after 300 ms from another thread. modifyRecords must
        // notice it while its statement is waiting and return OperationCancelled.
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.cancelled = true;
        });
        const CloudModifyResult result = database->modifyRecords({sync}, {}, cancel);
        canceller.join();
        QVERIFY(result.error);
        QCOMPARE(result.error->code, CloudErrorCode::OperationCancelled);
        holder.run("ROLLBACK");
        // Once the holder rolls back, the same save succeeds through the same database object.
        QVERIFY(!database->modifyRecords({sync}, {}, never).error);
    }

    void servesSeveralThreadsAtOnce()
    {
        // More threads than pooled connections, each saving and reading its own records.
        auto database = databaseOf("alice");
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        // 8 threads × 10 records = 80 saves, each followed by a read of the same name. Failures
        // are counted atomically and checked after the join.
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                const CloudCancelFlag never;
                for (int i = 0; i < 10; ++i) {
                    const QString name = QString("thread-%1-copy-%2").arg(t).arg(i);
                    const CloudModifyResult saved = database->modifyRecords({copyRecord(name, i, "x")}, {}, never);
                    if (saved.error || saved.records.value(0).error
                        || database->fetchRecords({name}, QStringList{"md5"}, never).records.size() != 1) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        QCOMPARE(failures.load(), 0);
        // init emptied alice's records, so exactly 80 must exist.
        QCOMPARE(RawSession("alice").run("SELECT count(*) FROM quillo.records"), QString("80"));
    }

    // After a burst, the pool goes back to no connection at all.
    void idleConnectionsClose()
    {
        auto database = databaseOf("alice");
        // Connections left unused for 300 ms are closed.
        database->setIdleLifetime(std::chrono::milliseconds(300));
        std::vector<std::thread> threads;
        // Four threads at once make the pool open several connections.
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                const CloudCancelFlag never;
                for (int i = 0; i < 10; ++i) {
                    database->fetchRecords({"x"}, QStringList{"md5"}, never);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // At least two connections are idle right after the burst, and all close within 5 s once
        // the lifetime passes. A later fetch still works, on a freshly opened connection.
        QVERIFY(database->idleConnections() >= 2);
        QTRY_COMPARE_WITH_TIMEOUT(database->idleConnections(), 0, 5000);
        const CloudCancelFlag never;
        QVERIFY(!database->fetchRecords({"x"}, QStringList{"md5"}, never).error);
    }

    void accountsAreIsolated()
    {
        auto alice = databaseOf("alice");
        auto bob = databaseOf("bob");
        CloudCancelFlag cancel;
        QVERIFY(!alice->modifyRecords({copyRecord("same-name", 1, "alice's")}, {}, cancel).error);

        // Bob's database sees nothing of Alice's, and his record of the same name is his own.
        QVERIFY(bob->fetchRecords({"same-name"}, std::nullopt, cancel).records.isEmpty());
        const CloudQuery all{"Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, "created"};
        QVERIFY(bob->query(all, std::nullopt, std::nullopt, 0, cancel).records.isEmpty());
        const CloudModifyResult bobs = bob->modifyRecords({copyRecord("same-name", 2, "bob's")}, {}, cancel);
        QVERIFY(!bobs.error && !bobs.records[0].error);
        // bob deletes his own same-name record, and alice's record keeps its content.
        QVERIFY(!bob->modifyRecords({}, {"same-name"}, cancel).error);
        const CloudQueryPage alices = alice->fetchRecords({"same-name"}, std::nullopt, cancel);
        QCOMPARE(alices.records.size(), 1);
        QCOMPARE(alices.records[0].string("content"), std::optional<QString>("alice's"));

        // Nor through SQL of his own.
        RawSession session("bob");
        QCOMPARE(session.run("SELECT count(*) FROM quillo.records"), QString("0"));
        // delete_records with alice's name removes 0 rows for bob. save_asset on a name bob has no
        // record of fails with 23503, a foreign key violation. Direct inserts, security changes
        // and new tables fail with 42501.
        QCOMPARE(session.run("SELECT quillo.delete_records(array['same-name'])"), QString("0"));
        QCOMPARE(session.run("SELECT quillo.save_asset('same-name', 'r', 'x')"), QString("ERROR 23503"));
        QCOMPARE(session.run("INSERT INTO quillo.records (account, record_type) VALUES ('alice', 'Copy')"),
                 QString("ERROR 42501"));
        QCOMPARE(session.run("ALTER TABLE quillo.records DISABLE ROW LEVEL SECURITY"), QString("ERROR 42501"));
        QCOMPARE(session.run("DROP POLICY own_rows ON quillo.records"), QString("ERROR 42501"));
        QCOMPARE(session.run("CREATE TABLE quillo.mine (a int)"), QString("ERROR 42501"));
        QCOMPARE(session.run("CREATE TABLE public.mine (a int)"), QString("ERROR 42501"));
        // Turning row security off is refused outright, so the count never runs.
        QCOMPARE(session.run("SET row_security = off; SELECT count(*) FROM quillo.records"), QString("ERROR 42501"));
        // alice's record is unchanged after all of bob's attempts.
        QCOMPARE(RawSession("alice").run("SELECT fields ->> 'content' FROM quillo.records"), QString("alice's"));
    }

    void newCopiesReachTheAccountsOtherConnections()
    {
        auto alice = databaseOf("alice");
        auto aliceElsewhere = databaseOf("alice");
        auto bob = databaseOf("bob");
        // All three must be subscribed before any save.
        QVERIFY(watch(*alice) && watch(*aliceElsewhere) && watch(*bob));
        Heard own(alice.get());
        Heard elsewhere(aliceElsewhere.get());
        Heard other(bob.get());
        CloudCancelFlag cancel;

        CloudRecord sync;
        sync.recordType = "Sync";
        sync.fields = {{"account", QString("alice")}};
        // The Sync record in the same save is not announced: the other connection hears exactly
        // first-copy.
        QVERIFY(!alice->modifyRecords({copyRecord("first-copy", 1, "one"), sync}, {}, cancel).error);
        QTRY_COMPARE(elsewhere.added.size(), 1);
        QCOMPARE(elsewhere.added[0], QStringList{"first-copy"});

        // Many copies at once: more names than one notification holds, so
        // the other connections are asked for a full fetch instead.
        QList<CloudRecord> batch;
        // 600 names of 32 digits each come to 19200 characters before any quotes or commas.
        for (int i = 0; i < 600; ++i) {
            batch.append(copyRecord(QString("%1").arg(i, 32, 10, QChar('0')), i, "many"));
        }
        // first-copy already exists, so it counts as saved again rather than new.
        batch.append(copyRecord("first-copy", 1, "saved again: not new"));
        QVERIFY(!alice->modifyRecords(batch, {}, cancel).error);
        // The whole batch yields one missed signal and no new entry in added.
        QTRY_COMPARE(elsewhere.missed, 1);
        QCOMPARE(elsewhere.added.size(), 1);

        // Neither the saving connection nor another account hears of them.
        QTest::qWait(300);
        QCOMPARE(own.added.size(), 0);
        QCOMPARE(other.added.size(), 0);

        // A database that stopped watching listens no more; watching again works.
        const qsizetype heard = elsewhere.added.size();
        aliceElsewhere->setWatching(false);
        // listening() is false right after the call, so stopping takes effect at once.
        QVERIFY(!aliceElsewhere->listening());
        QVERIFY(!alice->modifyRecords({copyRecord("unheard", 2, "two")}, {}, cancel).error);
        QTest::qWait(300);
        QCOMPARE(elsewhere.added.size(), heard);
        QVERIFY(watch(*aliceElsewhere));
        QVERIFY(!alice->modifyRecords({copyRecord("heard", 3, "three")}, {}, cancel).error);
        QTRY_COMPARE(elsewhere.added.size(), heard + 1);
        QCOMPARE(elsewhere.added.last(), QStringList{"heard"});
        // missed stays at 1, so subscribing again did not itself ask for a full fetch.
        QCOMPARE(elsewhere.missed, 1);
    }

    // What one account (here bob, sending his own SQL) could do to hold up
    // or watch another.
    void oneAccountCannotHoldUpOrWatchAnother()
    {
        CloudCancelFlag never;
        auto alice = databaseOf("alice");
        QVERIFY(!alice->modifyRecords({copyRecord("alices", 1, "alice's")}, {}, never).error);
        RawSession bob("bob");
        const QString denied("ERROR 42501");
        // Each attempt pairs SQL with the answer bob must get: "ERROR 42501" where he is denied,
        // otherwise the value he sees.
        const struct {
            const char* sql;
            QString answer;
        } attempts[] = {
            {"BEGIN; LOCK TABLE quillo.records IN ACCESS EXCLUSIVE MODE", denied},
            {"BEGIN; LOCK TABLE quillo.assets IN SHARE ROW EXCLUSIVE MODE", denied},
            {"BEGIN; SELECT 1 FROM quillo.records FOR SHARE", denied},
            {"INSERT INTO quillo.records (account, record_type) VALUES ('bob', 'Copy')", denied},
            {"UPDATE quillo.records SET fields = '{}'", denied},
            {"DELETE FROM quillo.assets", denied},
            {"SELECT token FROM quillo.channels", denied},
            {"CREATE TEMPORARY TABLE filler (a int)", denied},
            // Storage no limit of bob's bounds, and notifications sent in bulk.
            {"SELECT lo_create(0)", denied},
            {"SELECT lo_from_bytea(0, 'large')", denied},
            {"SELECT pg_notify('filler', 'x')", denied},
            {"DO $$ BEGIN LOOP NOTIFY filler; END LOOP; END $$", denied},
            // Writes act on bob's own rows, whatever they name.
            {"SELECT quillo.delete_records(array['alices'])", "0"},
            {"SELECT inserted FROM quillo.save_record('alices', 'Sync', '{}')", "t"},
            // The group role every account belongs to shares nothing.
            {"SET ROLE quillo_account; SELECT string_agg(record_name, ',') FROM quillo.records", "alices"},
            {"SELECT DISTINCT account FROM quillo.records", "bob"},
            {"RESET ROLE; SELECT count(*) FROM quillo.records", "1"},
            // Who else is online, what they hold, how busy the tables are.
            {"SELECT count(*) FROM pg_stat_activity", denied},
            {"SELECT count(*) FROM pg_locks", denied},
            {"SELECT n_tup_ins FROM pg_stat_user_tables", denied},
            {"SELECT numbackends FROM pg_stat_database", denied},
            // Bounds on what a stuck or hostile session holds.
            {"SHOW lock_timeout", "5s"},
            {"SHOW statement_timeout", "5min"},
            {"SHOW idle_in_transaction_session_timeout", "1min"},
            {"SHOW temp_file_limit", "256MB"},
            {"SET temp_file_limit = -1", denied},
        };
        for (const auto& attempt : attempts) {
            QCOMPARE(bob.run(attempt.sql), attempt.answer);
            // A failed statement after BEGIN leaves the session in an aborted transaction, so
            // ROLLBACK clears it before the next attempt.
            if (PQtransactionStatus(bob.connection) != PQTRANS_IDLE) {
                bob.run("ROLLBACK");
            }
        }
        // alice's record survives every attempt.
        QCOMPARE(alice->fetchRecords({"alices"}, std::nullopt, never).records.size(), 1);

        // The planner's estimates tell nothing of another account's rows.
        QList<CloudRecord> many;
        for (int i = 0; i < 500; ++i) {
            many.append(copyRecord(QString("many-%1").arg(i), i, "x"));
        }
        QVERIFY(!alice->modifyRecords(many, {}, never).error);
        // ANALYZE refreshes the statistics after 500 of alice's rows. EXPLAIN's first line, which
        // carries the row estimate, must be identical for alice and for a name with no rows.
        QCOMPARE(administratorAnswer("ANALYZE quillo.records; SELECT 'analysed'"), QString("analysed"));
        const auto estimate = [&bob](const char* account) {
            return bob.run(QByteArray("EXPLAIN SELECT * FROM quillo.records WHERE account = '") + account + "'");
        };
        QCOMPARE(estimate("alice"), estimate("nobody"));

        // A few computers' connections, and no more; other accounts still get in.
        std::vector<std::unique_ptr<RawSession>> sessions;
        // Opens bob's sessions until one is refused, at most 40. The refused one must cite too
        // many connections and come by the twentieth at the latest, while alice can still connect.
        while (sessions.size() < 40) {
            sessions.push_back(std::make_unique<RawSession>("bob"));
            if (!sessions.back()->connected()) {
                break;
            }
        }
        QVERIFY(!sessions.back()->connected());
        QVERIFY(QString(PQerrorMessage(sessions.back()->connection)).contains("too many connections"));
        QVERIFY(sessions.size() <= 20);
        QVERIFY(RawSession("alice").connected());
    }

    // Notifications come from the server, for the caller's own new copies,
    // once per transaction.
    void announcementsAreBounded()
    {
        RawSession listener("alice");
        // The listener learns its channel from channel_token and subscribes to quillo_ followed by
        // that token.
        const QString token = listener.run("SELECT quillo.channel_token()");
        QCOMPARE(listener.run(QString("LISTEN quillo_%1").arg(token).toUtf8()), QString(""));
        RawSession sender("alice");
        // One transaction saves two copies and a Sync record. The count is 1 because each save
        // yields a single row and the three are cross-joined.
        QCOMPARE(sender.run("BEGIN; SELECT count(*) FROM quillo.save_record('a', 'Copy', '{}') AS a, "
                            "quillo.save_record('b', 'Copy', '{}') AS b, quillo.save_record('s', 'Sync', '{}') AS s"),
                 QString("1"));
        // Four announcements in the same transaction: a twice, then b, then the Sync record with a
        // name that is no record, then b again.
        for (const char* names : {"'a', 'a'", "'b'", "'s', 'not-mine'", "'b'"}) {
            QCOMPARE(sender.run(QByteArray("SELECT quillo.announce(array[") + names + "])"), QString(""));
        }
        sender.run("COMMIT");
        // After COMMIT only two notifications arrive: ["a"], with its duplicate folded, and one
        // "[]", the same payload the rate test shows as the request for a full fetch.
        QCOMPARE(listener.notifications(500), QStringList({R"(["a"])", "[]"}));
        // Names that are no copy of the caller's announce nothing, also to bob's names.
        RawSession bob("bob");
        // bob fetches a token too. Announcing alice's names from his session still sends nothing
        // to alice's channel.
        bob.run("SELECT quillo.channel_token()");
        QCOMPARE(bob.run("SELECT quillo.announce(array['a', 'b'])"), QString(""));
        // Outside a transaction, the Sync record and an unknown name announce nothing.
        QCOMPARE(sender.run("SELECT quillo.announce(array['s', 'unknown'])"), QString(""));
        QCOMPARE(listener.notifications(300), QStringList());
    }

    // The timeouts an account could lift for itself (PostgreSQL lets any role
    // SET them, or ALTER ROLE them for its own later sessions) leave it
    // unable to write or announce.
    void liftedLimitsForbidWrites_data()
    {
        // Each row lifts one timeout for the session; the test then tries the same writes under
        // it.
        QTest::addColumn<QByteArray>("setting");
        QTest::newRow("statement") << QByteArray("statement_timeout = 0");
        QTest::newRow("lock wait") << QByteArray("lock_timeout = '1h'");
        QTest::newRow("idle in a transaction") << QByteArray("idle_in_transaction_session_timeout = 0");
    }
    void liftedLimitsForbidWrites()
    {
        QFETCH(QByteArray, setting);
        const QString denied("ERROR 42501");
        // QCOMPARE returns from the test on failure. The guard therefore restores bob's limits
        // even then, so later tests do not find a changed role.
        const auto restore = qScopeGuard([] { administratorAnswer("CALL quillo.limit_account('bob')"); });
        RawSession bob("bob");
        // SET itself is allowed and answers "" because it has no row count. Every write after it
        // is denied with 42501.
        QCOMPARE(bob.run("SET " + setting), QString(""));
        for (const char* write :
             {"SELECT quillo.channel_token()", "SELECT inserted FROM quillo.save_record('n', 'Copy', '{}')",
              "SELECT quillo.save_asset('n', 'r', 'x')", "SELECT quillo.delete_records(array['n'])",
              "SELECT quillo.announce(array['n'])"}) {
            QCOMPARE(bob.run(write), denied);
        }
        // RESET ALL lifts the session setting, and ALTER ROLE stores it for bob's later sessions.
        // A new session is then denied until limit_account puts the limits back, after which a
        // save inserts again.
        QCOMPARE(bob.run("RESET ALL; ALTER ROLE bob SET " + setting), QString(""));
        QCOMPARE(RawSession("bob").run("SELECT inserted FROM quillo.save_record('n', 'Copy', '{}')"), denied);
        administratorAnswer("CALL quillo.limit_account('bob')");
        QCOMPARE(RawSession("bob").run("SELECT inserted FROM quillo.save_record('n', 'Copy', '{}')"), QString("t"));
    }

    // An account announces at most 50 times in ten seconds; the first
    // announcement after a window that held some back asks for a full fetch.
    // Other accounts announce as before.
    void announcementsHaveAPerAccountRate()
    {
        RawSession listener("alice");
        const QString token = listener.run("SELECT quillo.channel_token()");
        QCOMPARE(listener.run(QString("LISTEN quillo_%1").arg(token).toUtf8()), QString(""));
        RawSession sender("alice");
        // The saved copy gives the announcements a name of alice's own to carry.
        QCOMPARE(sender.run("SELECT inserted FROM quillo.save_record('rated', 'Copy', '{}')"), QString("t"));
        QStringList heard;
        QElapsedTimer waited;
        waited.start();
        // Each round announces once and listens for at least 20 ms. The loop stops at the first
        // "[]" or after 60 s. Fifty rounds take about a second, well within the ten-second window,
        // so "[]" must be exactly the 51st payload.
        while (!heard.contains("[]") && waited.elapsed() < 60000) {
            QCOMPARE(sender.run("SELECT quillo.announce(array['rated'])"), QString(""));
            heard += listener.notifications(20);
        }
        QCOMPARE(heard.indexOf("[]"), 50);
        QCOMPARE(heard.mid(0, 50), QStringList(50, R"(["rated"])"));

        RawSession bobListener("bob");
        const QString bobToken = bobListener.run("SELECT quillo.channel_token()");
        QCOMPARE(bobListener.run(QString("LISTEN quillo_%1").arg(bobToken).toUtf8()), QString(""));
        RawSession bob("bob");
        QCOMPARE(bob.run("SELECT inserted FROM quillo.save_record('bobs', 'Copy', '{}')"), QString("t"));
        // 60 more announcements from alice, all past her limit, must not use up bob's allowance:
        // his one announcement still arrives.
        for (int i = 0; i < 60; ++i) {
            QCOMPARE(sender.run("SELECT quillo.announce(array['rated'])"), QString(""));
        }
        QCOMPARE(bob.run("SELECT quillo.announce(array['bobs'])"), QString(""));
        QCOMPARE(bobListener.nextNotifications(), QStringList{R"(["bobs"])"});
    }

    // What announcements call once the notification queue fills (a size no
    // test reaches): the sessions that hold it back are ended, those of other
    // accounts (here one busy sending a large answer, and one listening) are not.
    void sessionsHoldingBackNotificationsAreEnded()
    {
        RawSession lagging("bob");
        // A listener inside an open transaction does not take in notifications until the
        // transaction ends, so this session stays behind.
        QCOMPARE(lagging.run("LISTEN anything; BEGIN; SELECT 1"), QString("1"));
        // now() is the transaction's start and clock_timestamp() the real time, so this waits
        // until the transaction is more than 10 s old.
        QTRY_VERIFY_WITH_TIMEOUT(lagging.run("SELECT clock_timestamp() - now() > interval '10 seconds'") == "t", 60000);
        RawSession idle("alice");
        QCOMPARE(idle.run("LISTEN anything; SELECT 1"), QString("1"));
        RawSession sending("alice");
        // 64 rows of 1 MiB each, 64 MiB in all, are sent without being read. The server blocks
        // writing to this client, which shows as wait_event ClientWrite.
        QVERIFY(PQsendQuery(sending.connection, "SELECT repeat('x', 1048576) FROM generate_series(1, 64)"));
        QTRY_COMPARE_WITH_TIMEOUT(administratorAnswer("SELECT count(*) FROM pg_stat_activity WHERE usename = 'alice' "
                                                      "AND wait_event = 'ClientWrite'"),
                                  QString("1"), 10000);

        // Only the lagging listener is ended, so the count is 1. The sender then reads all 64
        // rows, and the idle listener still answers.
        QCOMPARE(administratorAnswer("SELECT quillo.end_lagging_sessions('10 seconds')"), QString("1"));
        QVERIFY(lagging.run("SELECT 1").startsWith("ERROR"));
        qsizetype rows = 0;
        while (PGresult* result = PQgetResult(sending.connection)) {
            QCOMPARE(PQresultStatus(result), PGRES_TUPLES_OK);
            rows += PQntuples(result);
            PQclear(result);
        }
        QCOMPARE(rows, 64);
        QCOMPARE(idle.run("SELECT 1"), QString("1"));
        // An account calling the function is refused.
        QCOMPARE(idle.run("SELECT quillo.end_lagging_sessions('0')"), QString("ERROR 42501"));
    }

    // Bob fills 1 % of the notification queue behind a listener of his kept
    // in a transaction: alice's next announcement ends that listener, and
    // reaches alice's other connection.
    void aFillingQueueEndsTheListenerBehindIt()
    {
        RawSession lagging("bob");
        QCOMPARE(lagging.run("LISTEN filler"), QString(""));
        QCOMPARE(lagging.run("BEGIN; SELECT 1"), QString("1"));
        QByteArray notifications = "BEGIN;";
        // Each payload is the number followed by 7980 x's, at most 7985 bytes, below PostgreSQL's
        // 8000-byte payload limit.
        const QByteArray padding(7980, 'x');
        // 12000 payloads of about 7985 bytes make about 96 MB in one transaction. The check after
        // it asserts this fills at least 1 % of the queue.
        for (int i = 0; i < 12000; ++i) {
            notifications += "NOTIFY filler, '" + QByteArray::number(i) + padding + "';";
        }
        QCOMPARE(RawSession("bob").run(notifications + "COMMIT"), QString(""));
        QCOMPARE(administratorAnswer("SELECT pg_notification_queue_usage() >= 0.01"), QString("t"));
        // The lagging listener's transaction must be more than 10 s old before alice announces.
        QTRY_VERIFY_WITH_TIMEOUT(lagging.run("SELECT clock_timestamp() - now() > interval '10 seconds'") == "t", 60000);

        RawSession listener("alice");
        const QString token = listener.run("SELECT quillo.channel_token()");
        QCOMPARE(listener.run(QString("LISTEN quillo_%1").arg(token).toUtf8()), QString(""));
        RawSession sender("alice");
        QCOMPARE(sender.run("SELECT inserted FROM quillo.save_record('past-the-filler', 'Copy', '{}')"), QString("t"));
        QCOMPARE(sender.run("SELECT quillo.announce(array['past-the-filler'])"), QString(""));
        // alice's announcement still reaches her own listener, and the lagging session has been
        // ended.
        QCOMPARE(listener.nextNotifications(), QStringList{R"(["past-the-filler"])"});
        QVERIFY(lagging.run("SELECT 1").startsWith("ERROR"));
    }

    // A connection left at the password challenge is closed after the short
    // authentication timeout, not held for a minute.
    void connectionsThatDoNotSignInAreClosedSoon()
    {
        // A raw socket lets the test stop after the server's first reply instead of answering it
        // as libpq would.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        const auto closeSocket = qScopeGuard([fd] { close(fd); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(serverEnv("CLOUD_SERVER_PORT").toUShort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The start-up packet: its length, protocol 3.0, then names and values.
        static const char parameters[] = "user\0alice\0database\0quillo\0";
        QByteArray packet;
        // Both words are sent big-endian. 3 << 16 is 196608: major version 3, minor version 0.
        for (const quint32 word : {quint32(8 + sizeof parameters), quint32(3 << 16)}) {
            const quint32 big = htonl(word);
            packet.append(reinterpret_cast<const char*>(&big), 4);
        }
        packet.append(parameters, sizeof parameters);
        QCOMPARE(send(fd, packet.constData(), packet.size(), 0), packet.size());
        QByteArray answer;
        // Non-blocking reads collect whatever the server sends. recv returning 0 means the server
        // closed, and an error other than EAGAIN means the connection was torn down. The wait
        // lasts up to 40 s.
        const bool closed = QTest::qWaitFor(
            [&] {
                char bytes[256];
                const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (got > 0) {
                    answer.append(bytes, got);
                }
                return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            40000);
        // A reply starting with R shows the server asked for a password; closed shows it then hung
        // up on the silence.
        QVERIFY(answer.startsWith('R')); // the password challenge
        QVERIFY(closed);
    }

    // Re-keying an account (a new password, or an expiry) ends the sessions it had.
    void reKeyingEndsTheAccountsSessions()
    {
        const QString dir = serverEnv("CLOUD_SERVER_DIR");
        const QString port = serverEnv("CLOUD_SERVER_PORT");
        auto database = databaseOf("bob");
        QVERIFY(watch(*database));
        Heard heard(database.get());
        RawSession computer("bob");
        QCOMPARE(computer.run("SELECT 1"), QString("1"));
        // bob's password holds no character ~/.pgpass escapes.
        QFile pgpass(serverEnv("CLOUD_TEST_FOLDER") + "/bob.pgpass");
        QVERIFY(pgpass.open(QIODevice::ReadOnly));
        // Drops the first four fields and joins the rest with colons, so a colon inside the
        // password survives.
        const QByteArray password = pgpass.readAll().trimmed().split(':').mid(4).join(':');

        // Re-keying with a past expiry ends bob's sessions: the open one errors, a new one is
        // refused and the database's listener drops.
        QCOMPARE(serverScript({"add-account", dir, port, "bob", "--valid-until", "2000-01-01"}, password + "\n"), 0);
        QVERIFY(computer.run("SELECT 1").startsWith("ERROR"));
        QVERIFY(!RawSession("bob").connected());
        QTRY_VERIFY(!database->listening());

        // The same password without an expiry lets bob in again. The listener's reconnection
        // reports one missed, asking for a full fetch.
        QCOMPARE(serverScript({"add-account", dir, port, "bob"}, password + "\n"), 0);
        QVERIFY(RawSession("bob").connected());
        QTRY_VERIFY_WITH_TIMEOUT(heard.missed == 1, 20000);
    }

    // The account is re-keyed while a computer still holds the old password:
    // its sign-in is refused and said, a copy made meanwhile waits, and once
    // the new password is in place the same account signs in again. That is
    // no account change: sync stays on (the account has no "Sync" record that
    // says so) and the copy goes up.
    void aComputerWithAStalePasswordCatchesUp()
    {
        const QString dir = serverEnv("CLOUD_SERVER_DIR");
        const QString port = serverEnv("CLOUD_SERVER_PORT");
        QFile shared(serverEnv("CLOUD_TEST_FOLDER") + "/bob.pgpass");
        QVERIFY(shared.open(QIODevice::ReadOnly));
        const QByteArray line = shared.readAll().trimmed();
        // The password is the line's fifth field onward.
        const QByteArray password = line.split(':').mid(4).join(':');
        // Restores bob's original password even if a check ends the test early.
        const auto restore = qScopeGuard([&] { serverScript({"add-account", dir, port, "bob"}, password + "\n"); });
        QTemporaryDir keys;
        const QString passfile = keys.filePath("bob.pgpass");
        // Writes one line with owner-only permissions, without which libpq would ignore the file.
        const auto writeKey = [&](const QByteArray& key) {
            QFile file(passfile);
            return file.open(QIODevice::WriteOnly) && file.write(key + "\n") == key.size() + 1
                   && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        };
        QVERIFY(writeKey(line));
        auto database = std::make_shared<PostgresCloudDatabase>(
            QString("host=127.0.0.1 port=%1 dbname=quillo user=bob passfile=%2").arg(port, passfile).toUtf8(),
            "bob's database with its own key");
        Computer computer(database, 0);
        QVERIFY(computer.tm.waitUntilIdle(20000));
        QVERIFY(QTest::qWaitFor([&] { return database->listening(); }, 10000));

        // The server takes a new password while the computer's file still holds the old one.
        QCOMPARE(serverScript({"add-account", dir, port, "bob"}, "n3w key for bob\n"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!computer.notifier.delivered.isEmpty(), 20000);
        // The failed sign-in is delivered to the user as a single notification.
        QCOMPARE(computer.notifier.delivered[0].first, QString("Quillo cannot sign in to the cloud"));
        QVERIFY(computer.notifier.delivered[0].second.contains("refused the sign-in"));
        const QString text = "copied with a stale password";
        const QString md5 = TVNCore::md5FromString(text);
        computer.tm.insertCopies(
            {{{"created", computer.now()}, {"md5", md5}, {"content", text}, {"url", QString()}, {"curl", QString()}}},
            false);
        QVERIFY(computer.tm.waitUntilIdle(20000));
        // The copy made meanwhile waits as the one pending change.
        QCOMPARE(computer.tm.managedObjectContext().pendingChanges(10)->size(), 1);

        // The new line keeps the host, port, database and user fields and swaps in the new
        // password.
        QVERIFY(writeKey(line.left(line.size() - password.size()) + "n3w key for bob"));
        CloudCancelFlag never;
        // Each retry advances the clock, waits for idle and checks the server, for up to 60 s.
        // Sync must still be on afterwards, with no second notification.
        QTRY_VERIFY_WITH_TIMEOUT((computer.clock.advance(1), computer.tm.waitUntilIdle(20000),
                                  database->fetchRecords({md5}, std::nullopt, never).records.size() == 1),
                                 60000);
        QVERIFY(computer.tm.isCloudSyncOn());
        QCOMPARE(computer.notifier.delivered.size(), 1);
    }

    // A copy saved again is left as it is, unless the record under its digest
    // holds something else: another computer's planted text or file, which
    // the genuine upload replaces (and announces as new).
    void anUploadReplacesARecordPlantedUnderItsDigest()
    {
        auto alice = databaseOf("alice");
        auto elsewhere = databaseOf("alice");
        QVERIFY(watch(*elsewhere));
        Heard heard(elsewhere.get());
        CloudCancelFlag never;
        const QString text = "the genuine words";
        const QString md5 = TVNCore::md5FromString(text);
        // A record planted under the genuine text's digest, with other content, is announced like
        // any new copy.
        QVERIFY(!alice->modifyRecords({copyRecord(md5, 1, "planted words")}, {}, never).error);
        QTRY_COMPARE(heard.added.size(), 1);

        // The genuine upload replaces the planted content and is announced again.
        QVERIFY(!alice->modifyRecords({copyRecord(md5, 2, text)}, {}, never).error);
        const QList<CloudRecord> stored = alice->fetchRecords({md5}, std::nullopt, never).records;
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].string("content"), text);
        QTRY_COMPARE(heard.added.size(), 2);

        // The genuine record saved again stays, unannounced.
        QVERIFY(!alice->modifyRecords({copyRecord(md5, 3, text)}, {}, never).error);
        // created stays 2: saving an identical copy changes nothing.
        QCOMPARE(alice->fetchRecords({md5}, std::nullopt, never).records[0].integer("created"), 2);

        // A picture record whose file is another's is replaced by the genuine file.
        QTemporaryDir files;
        const QString genuine = writeFile(files.filePath("genuine.png"), randomBytes(64));
        const QString other = writeFile(files.filePath("other.png"), randomBytes(64));
        const QString thumbnail = writeFile(files.filePath("thumbnail.png"), randomBytes(16));
        CloudRecord picture = pictureRecord(genuine, thumbnail, 4);
        CloudRecord planted = picture;
        // The planted record has the same name and thumbnail, but its original file is another
        // one.
        planted.fields["r_img"] = CloudAsset{other, {}};
        QVERIFY(!alice->modifyRecords({planted}, {}, never).error);
        QVERIFY(!alice->modifyRecords({picture}, {}, never).error);
        const QList<CloudRecord> pictures = alice->fetchRecords({picture.recordName}, std::nullopt, never).records;
        QCOMPARE(pictures.size(), 1);
        QFile file(pictures[0].asset("r_img")->filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file fetched back hashes to the record name, so the genuine file replaced the
        // planted one.
        QCOMPARE(TVNCore::md5StringFromData(file.readAll()), picture.recordName);
        QTest::qWait(300);
        // Four announcements in all: the planted text, the genuine text, the planted picture and
        // the genuine picture.
        QCOMPARE(heard.added.size(), 4);
    }

    // A copy the server holds (one the computer just downloaded, say) is saved
    // again without its file being read: it may be hundreds of megabytes, and
    // is not needed.
    void aRecordTheServerHoldsIsSavedWithoutReadingItsFile()
    {
        auto alice = databaseOf("alice");
        CloudCancelFlag never;
        QTemporaryDir files;
        const QString file = writeFile(files.filePath("held.png"), randomBytes(64));
        const QString thumbnail = writeFile(files.filePath("thumbnail.png"), randomBytes(16));
        const CloudRecord picture = pictureRecord(file, thumbnail, 5);
        QVERIFY(!alice->modifyRecords({picture}, {}, never).error);
        // Both local files are removed, so a second save that read them would fail.
        QVERIFY(QFile::remove(file) && QFile::remove(thumbnail));
        const CloudModifyResult again = alice->modifyRecords({picture}, {}, never);
        QVERIFY(!again.error);
        QVERIFY2(!again.records.value(0).error,
                 qPrintable(again.records.value(0).error.value_or(CloudError()).description));
        // A downloaded file belongs to whoever stores it, who may move it.
        const QList<CloudRecord> fetched = alice->fetchRecords({picture.recordName}, std::nullopt, never).records;
        QCOMPARE(fetched.size(), 1);
        QVERIFY(fetched[0].asset("r_img")->movable);
    }

    // With the setting on, a copy deleted on one of alice's computers goes from
    // the others at their next download. A deletion record that another account
    // writes under the same name reaches none of alice's computers.
    void deletionsReachTheAccountsOtherComputers()
    {
        const QString text = "a password deleted by mistake";
        const QString md5 = TVNCore::md5FromString(text);
        // The deletion record's name is derived from the copy's digest, so bob can write a record
        // under the same name below.
        const QString deletionName = CloudSync::deletionRecordName(md5);
        CloudCancelFlag never;
        auto cloud = databaseOf("alice");
        Computer one(std::shared_ptr<PostgresCloudDatabase>(databaseOf("alice")), 0);
        Computer two(std::shared_ptr<PostgresCloudDatabase>(databaseOf("alice")), 0);
        QVERIFY(one.tm.isDeleteEverywhereOn() && two.tm.isDeleteEverywhereOn());
        // The copy is dated a minute back on computer one's clock.
        one.tm.insertCopies(
            {{{"created", one.now() - 60}, {"md5", md5}, {"content", text}, {"url", QString()}, {"curl", QString()}}},
            false);
        // Computer two advances its clock, fetches and waits until the copy arrives, retrying for
        // up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            (two.clock.advance(31), two.tm.fetchFromCloud(), two.tm.waitUntilIdle(20000), two.stored(md5).has_value()),
            60000);

        RawSession bob("bob");
        // bob writes a Deletion record under alice's deletion name, dated an hour after computer
        // two's now.
        const QString planted = bob.run(QString("SELECT saved_name FROM quillo.save_record('%1', 'Deletion', "
                                                "'{\"md5\": \"%2\", \"created\": %3}')")
                                            .arg(deletionName, md5)
                                            .arg(two.now() + 3600)
                                            .toUtf8());
        QCOMPARE(planted, deletionName);
        two.clock.advance(31);
        two.tm.fetchFromCloud();
        QVERIFY(two.tm.waitUntilIdle(20000));
        // An extra wait and idle check give any late handling of bob's record time. After them,
        // computer two must still hold the copy.
        QTest::qWait(500);
        QVERIFY(two.tm.waitUntilIdle(20000));
        QVERIFY(two.stored(md5));

        // Deleting on computer one writes alice's own Deletion record and removes the copy's
        // record from the server.
        QVERIFY(one.tm.deleteCopies({md5}));
        QTRY_VERIFY_WITH_TIMEOUT(cloud->fetchRecords({deletionName}, std::nullopt, never).records.size() == 1, 20000);
        QVERIFY(cloud->fetchRecords({md5}, std::nullopt, never).records.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            (two.clock.advance(31), two.tm.fetchFromCloud(), two.tm.waitUntilIdle(20000), !two.stored(md5).has_value()),
            60000);
        // Computer two drops the copy at its next download. It keeps no history entry and queues
        // no change of its own.
        QVERIFY(two.tm.history().isEmpty());
        QCOMPARE(two.tm.managedObjectContext().pendingChanges(10)->size(), 0);
    }

    void addAccountGivesPasswordsToAccountsOnly()
    {
        const QString dir = serverEnv("CLOUD_SERVER_DIR");
        const QString port = serverEnv("CLOUD_SERVER_PORT");
        // The administrator, and names a service or password file could not hold.
        for (const QString name : {"postgres", "pg_monitor", "", "two words", "colon:name"}) {
            QVERIFY2(serverScript({"add-account", dir, port, name}, "x\n") != 0, qPrintable(name));
        }
        // No password on standard input, or an empty one.
        for (const QByteArray input : {"", "\n"}) {
            QVERIFY(serverScript({"add-account", dir, port, "carol"}, input) != 0);
        }
        // Queried from bob's session, the roles list shows that none of the refused names was
        // created.
        QCOMPARE(RawSession("bob").run("SELECT count(*) FROM pg_roles WHERE rolname IN ('two words', 'colon:name', "
                                       "'carol')"),
                 QString("0"));
    }

    void schemaAppliesAgainKeepingRecords()
    {
        auto database = databaseOf("alice");
        const CloudCancelFlag never;
        QVERIFY(!database->modifyRecords({copyRecord("kept", 1, "kept")}, {}, never).error);
        QProcess script;
        // Running init again on a populated server must succeed and keep alice's record, while bob
        // still sees none of hers.
        startAsAdministrator(script, serverEnv("CLOUD_SERVER_SCRIPT"), {"init", administratorConninfo()});
        QVERIFY(script.waitForFinished(60000));
        QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
        QCOMPARE(database->fetchRecords({"kept"}, std::nullopt, never).records.size(), 1);
        QCOMPARE(RawSession("bob").run("SELECT count(*) FROM quillo.records"), QString("0"));
    }

    // Last: stops and restarts the server.
    // An encrypted account on the real server: after texts and a picture are
    // synced, a dump of the whole cluster holds none of their bytes or digests;
    // a second computer with the key gets them all, one with another key
    // nothing; the first account row stays the account's.
    void anEncryptedAccountLeavesTheServerNothingToRead()
    {
        MemorySecretStore keyring;
        const std::shared_ptr<CloudDatabase> server = databaseOf("alice");
        // Opening alice's keys with this keyring must reach Ready. Its cipher serves the first
        // computer and later the direct picture upload.
        const AccountKeys::Result opened = AccountKeys(*server, keyring).open("alice");
        QCOMPARE(opened.state, AccountKeys::State::Ready);
        // Each call wraps a new plain database for alice in the given cipher.
        const auto encrypted = [&](std::shared_ptr<const RecordCipher> cipher) {
            return std::make_shared<EncryptedCloudDatabase>(databaseOf("alice"), std::move(cipher));
        };
        const QStringList texts{"first text only alice may read", "second text only alice may read"};
        QTemporaryDir folder;
        QImage picture(40, 30, QImage::Format_ARGB32);
        picture.fill(QColor(12, 34, 56));
        QVERIFY(picture.save(folder.filePath("holiday.png")));
        // The thumbnail is the same picture saved under its own name.
        QVERIFY(picture.save(folder.filePath("holiday.png_32x32@2x.png")));
        QFile pictureFile(folder.filePath("holiday.png"));
        QVERIFY(pictureFile.open(QIODevice::ReadOnly));
        const QByteArray pictureBytes = pictureFile.readAll();
        const QString pictureMd5 = TVNCore::md5StringFromData(pictureBytes);
        {
            // The block ends the computer, and its destructor waits for pending work before the
            // server is checked.
            Computer first(encrypted(opened.cipher), 0);
            QList<QVariantMap> copies;
            for (const QString& text : texts) {
                copies.append({{"created", first.now()},
                               {"md5", TVNCore::md5FromString(text)},
                               {"content", text},
                               {"url", QString()},
                               {"curl", QString()}});
            }
            first.tm.insertCopies(copies, false);
            CloudRecord image = copyRecord(pictureMd5, first.now(), "holiday.png");
            image.fields["img"] = qint64(1);
            image.fields["r_img"] = CloudAsset{folder.filePath("holiday.png"), {}};
            image.fields["s_img"] = CloudAsset{folder.filePath("holiday.png_32x32@2x.png"), {}};
            // The picture is saved directly through an encrypted database rather than through the
            // computer.
            QVERIFY(!encrypted(opened.cipher)->modifyRecords({image}, {}, CloudCancelFlag()).error);
            QVERIFY(first.tm.waitUntilIdle(60000));
        }
        // Three Copy rows are expected: two texts and the picture.
        QTRY_COMPARE_WITH_TIMEOUT(administratorAnswer("SELECT count(*) FROM quillo.records WHERE record_type = 'Copy'"),
                                  QString("3"), 60000);

        QProcess dump;
        startAsAdministrator(dump, "pg_dump", {"-d", administratorConninfo()});
        QVERIFY(dump.waitForFinished(120000));
        QCOMPARE(dump.exitCode(), 0);
        const QByteArray dumped = dump.readAllStandardOutput();
        QVERIFY(dumped.contains("account-key"));
        // What must not appear in the dump: the picture's digest, its file name, 32 bytes from
        // offset 40 of its file both raw and in hex, and each text with its digest.
        QByteArrayList secrets{pictureMd5.toLatin1(), "holiday.png", pictureBytes.mid(40, 32).toHex(),
                               pictureBytes.mid(40, 32)};
        for (const QString& text : texts) {
            secrets << text.toUtf8() << TVNCore::md5FromString(text).toLatin1();
        }
        for (const QByteArray& secret : std::as_const(secrets)) {
            QVERIFY2(!dumped.contains(secret), secret.constData());
        }

        // A second computer joins with the recovery key and converges.
        MemorySecretStore secondKeyring;
        const AccountKeys::Result joined =
            AccountKeys(*server, secondKeyring)
                .enterRecoveryKey("alice", *AccountKeys(*server, keyring).recoveryKey("alice"));
        QCOMPARE(joined.state, AccountKeys::State::Ready);
        {
            Computer second(encrypted(joined.cipher), 0);
            QTRY_VERIFY_WITH_TIMEOUT(second.stored(pictureMd5) && second.stored(TVNCore::md5FromString(texts[1])),
                                     60000);
            QCOMPARE(second.stored(TVNCore::md5FromString(texts[0]))->content, texts[0]);
        }
        // A computer with another key stores nothing, and cannot replace the account row.
        MemorySecretStore strangerKeyring;
        // A recovery key from a freshly generated key is refused with WrongRecoveryKey.
        QCOMPARE(AccountKeys(*server, strangerKeyring)
                     .enterRecoveryKey("alice", AccountKey::generate()->recoveryKey())
                     .state,
                 AccountKeys::State::WrongRecoveryKey);
        const auto strangerCipher = std::make_shared<RecordCipher>(*AccountKey::generate(), "alice");
        const CloudRecord otherRow{AccountKeys::recordType,
                                   AccountKeys::recordName,
                                   {{"version", qint64(1)}, {"keyId", strangerCipher->keyId()}}};
        (void)server->modifyRecords({otherRow}, {}, CloudCancelFlag());
        QCOMPARE(AccountKeys(*server, keyring).open("alice").state, AccountKeys::State::Ready);
        {
            Computer stranger(encrypted(strangerCipher), 0);
            QVERIFY(stranger.tm.waitUntilIdle(60000));
            // A failed read would give {"?"} instead of an empty list, so only a store that is
            // really empty passes.
            QCOMPARE(stranger.tm.managedObjectContext().allDigests().value_or(QStringList{"?"}), QStringList());
        }
    }

    void stoppedServerAsksForRetry()
    {
        // Collects console output for the log checks at the end of the test.
        ConsoleCapture console;
        auto database = databaseOf("alice");
        QVERIFY(watch(*database));
        Heard heard(database.get());
        CloudCancelFlag cancel;
        QVERIFY(!database->modifyRecords({copyRecord("before-stop", 1, "x")}, {}, cancel).error);

        // With the server stopped, saves, queries and the status check all fail, each with a
        // positive retry delay, and the listener drops.
        QCOMPARE(serverScript({"stop", serverEnv("CLOUD_SERVER_DIR")}), 0);
        const CloudModifyResult failed = database->modifyRecords({copyRecord("during-stop", 1, "x")}, {}, cancel);
        QVERIFY(failed.error);
        QVERIFY(failed.error->userInfo.value(CloudError::retryAfterKey).toDouble() > 0);
        QVERIFY(failed.records[0].error);
        const CloudQuery all{"Copy", {}, "created"};
        const CloudQueryPage page = database->query(all, std::nullopt, std::nullopt, 0, cancel);
        QVERIFY(page.error);
        QVERIFY(page.error->userInfo.value(CloudError::retryAfterKey).toDouble() > 0);
        std::optional<CloudError> error;
        QCOMPARE(database->accountStatus(&error), CloudAccountStatus::CouldNotDetermine);
        QVERIFY(error && error->userInfo.contains(CloudError::retryAfterKey));
        QTRY_VERIFY(!database->listening());
        // Long enough an outage for the listener's pauses to grow past 10 s.
        QTest::qWait(16000);

        // Once a request gets through, the listener tries again at once
        // rather than at the end of its pause.
        QCOMPARE(serverScript({"start", serverEnv("CLOUD_SERVER_DIR"), serverEnv("CLOUD_SERVER_PORT")}), 0);
        const CloudQueryPage back = database->query(all, std::nullopt, std::nullopt, 0, cancel);
        QVERIFY(!back.error);
        QCOMPARE(namesOf(back.records), QSet<QString>{"before-stop"});
        QTRY_VERIFY_WITH_TIMEOUT(heard.missed == 1, 6000);
        QVERIFY(database->listening());

        // The log tells each change of reach once, without the password.
        const QString log = console.text();
        // "signed in" appears twice, once before the stop and once after the restart, and no line
        // repeats the one before it.
        QCOMPARE(log.count("cloud database test database of alice: signed in as alice\n"), 2);
        QVERIFY2(log.contains("ERROR: cloud database test database of alice: the cloud server"), qPrintable(log));
        const QStringList lines = log.split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            QVERIFY2(lines[i].isEmpty() || lines[i] != lines[i - 1], qPrintable(lines[i]));
        }
        // "word" also matches "password", so the log may not even use that word.
        QVERIFY(!log.contains("word"));
    }
};

// QTEST_MAIN creates the application object and runs the test slots in order.
QTEST_MAIN(CloudPostgresTest)
#include "cloud_postgres_test.moc"
