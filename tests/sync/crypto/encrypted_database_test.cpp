/*
 * Tests EncryptedCloudDatabase, which wraps a server, here an in-memory one, and seals records
 * with a RecordCipher built from an AccountKey and an account name. In init, each test gets a
 * fresh server with a fixed clock, a new random key, and a picture file with its copy on disk, and
 * a first computer then saves a text copy, a picture copy with two assets and a deletion. The
 * tests inspect the bytes the server holds, read the records back through a second computer that
 * has the same key bytes, and check that records altered or sealed elsewhere are refused but still
 * reported by name.
 */
#include "support/MemoryCloudDatabase.h"

#include "core/Variables.h"
#include "sync/CloudSync.h"
#include "sync/EncryptedCloudDatabase.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// These digests, kText and the file bytes below are searched for in everything the server stores,
// to show that none of them appears there.
const QString kTextMd5 = "5ebe2294ecd0e0f08eab7690d2a6ee69";
const QString kFileMd5 = "0cc175b9c0f1b6a831c399e269772661";
const QString kText = "my secret words";
const QByteArray kFileBytes = "PICTURE-BYTES-OF-THE-USER";
// Fixed server time in milliseconds: each stored record's created field must equal this divided by
// 1000, not the client's 1700000000.
constexpr qint64 kServerNowMsecs = 1800000000000;

CloudRecord textRecord()
{
    return {"Copy", kTextMd5, {{"created", qint64(1700000000)}, {"md5", kTextMd5}, {"content", kText}, {"img", 2}}};
}

// Yields the record only when the page holds exactly one record and no error, so a failed or
// ambiguous fetch becomes nullopt and fails the caller's QVERIFY.
std::optional<CloudRecord> onlyRecord(const CloudQueryPage& page)
{
    return page.records.size() == 1 && !page.error ? std::optional(page.records.first()) : std::nullopt;
}

// A missing asset leads to opening an empty path, which fails, so the function returns the marker
// "(none)" and comparisons with real bytes fail instead of matching an empty array.
QByteArray fileBytes(const CloudRecord& record, const QString& field)
{
    const std::optional<CloudAsset> asset = record.asset(field);
    QFile file(asset ? asset->filePath : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}
} // namespace

// The encrypted database over an in-memory server: what the server holds, and
// what another computer with the key (or without it) gets back.
class EncryptedDatabaseTest : public QObject {
    Q_OBJECT

    struct Computer {
        // Each computer wraps the shared server with its own RecordCipher; a different account
        // name gives a cipher for that account, which is used to make records sealed elsewhere.
        Computer(std::shared_ptr<MemoryCloudDatabase> server, const AccountKey& key, const QString& account = "alice")
            : database(server, std::make_shared<RecordCipher>(key, account))
        {
        }
        EncryptedCloudDatabase database;
    };

    // The directory lives as long as the test object, so init rewrites both files before each
    // test.
    QTemporaryDir dir;
    std::shared_ptr<MemoryCloudDatabase> server;
    std::optional<AccountKey> key;
    CloudRecord fileRecord;

    const CloudCancelFlag running;

    // Two copies and a deletion, saved by a first computer.
    void saveThroughFirstComputer()
    {
        Computer first(server, *key);
        first.database.setWorkFolder(dir.path());
        const CloudModifyResult result = first.database.modifyRecords(
            {textRecord(),
             fileRecord,
             {"Deletion", CloudSync::deletionRecordName(kTextMd5), {{"md5", kTextMd5}, {"created", qint64(1)}}}},
            {}, running);
        QVERIFY(!result.error);
        QCOMPARE(result.records.size(), 3);
        for (const CloudRecordResult& one : result.records) {
            QVERIFY(!one.error);
        }
        // The result reports the text copy by its plain digest, even though the server stores it
        // under another name.
        QCOMPARE(result.records[0].recordName, kTextMd5);
    }

private slots:
    void init()
    {
        server = std::make_shared<MemoryCloudDatabase>();
        // Pins the server clock so that the created value of every stored record is known.
        server->setServerClock([] { return kServerNowMsecs; });
        key = AccountKey::generate();
        QFile file(dir.filePath("picture.png"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kFileBytes) == kFileBytes.size());
        file.close();
        // The old thumbnail is removed first because QFile::copy does not overwrite an existing
        // file.
        QFile::remove(dir.filePath("thumbnail.png"));
        QVERIFY(QFile::copy(dir.filePath("picture.png"), dir.filePath("thumbnail.png")));
        fileRecord = {"Copy",
                      kFileMd5,
                      {{"created", qint64(1700000001)},
                       {"md5", kFileMd5},
                       {"content", "picture.png"},
                       {"img", 1},
                       {"r_img", CloudAsset{dir.filePath("picture.png"), {}}},
                       {"s_img", CloudAsset{dir.filePath("thumbnail.png"), {}}}}};
        // Every test therefore starts with the three records already sealed on the server.
        saveThroughFirstComputer();
    }

    void theServerHoldsNothingItCouldRead()
    {
        const QList<CloudRecord> stored = server->records("Copy") + server->records("Deletion");
        QCOMPARE(stored.size(), 3);
        for (const CloudRecord& record : stored) {
            const QString name = record.recordName;
            // Each name must be 32 lowercase hex characters, optionally after "deleted-", and
            // contain neither digest, so a name does not link a record to its content.
            QVERIFY2(QRegularExpression("^(deleted-)?[0-9a-f]{32}$").match(name).hasMatch(), qPrintable(name));
            QVERIFY(!name.contains(kTextMd5) && !name.contains(kFileMd5));
            // The date is the arrival's, by the server's clock.
            QCOMPARE(record.integer("created"), kServerNowMsecs / 1000);
            for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
                // Only the sealed box, the date and the two asset fields may remain; md5, content
                // and img must not be stored in the clear.
                QVERIFY2(QStringList({"box", "created", "r_img", "s_img"}).contains(it.key()), qPrintable(it.key()));
                // Asset fields are checked through their file bytes and other fields through their
                // string value, with non-strings read as empty.
                const QByteArray bytes = it.key().endsWith("img") ? fileBytes(record, it.key())
                                                                  : record.string(it.key()).value_or("").toUtf8();
                for (const QByteArray& secret : {kText.toUtf8(), kTextMd5.toUtf8(), kFileMd5.toUtf8(), kFileBytes,
                                                 QByteArray("1700000000"), QByteArray("picture.png")}) {
                    QVERIFY2(!bytes.contains(secret), qPrintable(name + " " + it.key()));
                }
            }
        }
    }

    void anotherComputerWithTheKeyGetsThemBack()
    {
        Computer second(server, *AccountKey::fromBytes(key->bytes()));
        const CloudQuery copies{"Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, "created"};
        // Names alone: the copies it has are known by their digests, the others
        // by the server's names.
        second.database.setKnownDigests([] { return QStringList{kTextMd5}; });
        QStringList names;
        // An empty field list asks for names only: the known copy comes back as kTextMd5, and the
        // unknown picture copy comes back under the server's name, so kFileMd5 is absent.
        for (const CloudRecord& record : second.database.query(copies, {}, QStringList(), 0, running).records) {
            names.append(record.recordName);
        }
        QCOMPARE(names.size(), 2);
        QVERIFY(names.contains(kTextMd5));
        QVERIFY(!names.contains(kFileMd5));

        // nullopt asks for whole records, which are opened, so created, img, md5 and content match
        // what the first computer sent rather than the server's date.
        const CloudQueryPage whole = second.database.query(copies, {}, std::nullopt, 0, running);
        QCOMPARE(whole.records.size(), 2);
        for (const CloudRecord& record : whole.records) {
            const CloudRecord& sent = record.recordName == kTextMd5 ? textRecord() : fileRecord;
            QCOMPARE(record.recordName, sent.recordName);
            QCOMPARE(record.integer("created"), sent.integer("created"));
            QCOMPARE(record.integer("img"), sent.integer("img"));
            QCOMPARE(record.string("md5"), sent.string("md5"));
            QCOMPARE(record.string("content"), sent.string("content"));
        }
        // A fetch by digest finds the record stored under the server's name, and both of its asset
        // files open to the original bytes.
        const std::optional<CloudRecord> file = onlyRecord(second.database.fetchRecords({kFileMd5}, {}, running));
        QVERIFY(file);
        QCOMPARE(fileBytes(*file, "r_img"), kFileBytes);
        QCOMPARE(fileBytes(*file, "s_img"), kFileBytes);

        const CloudQueryPage deletions = second.database.query(
            {"Deletion", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, "created"}, {},
            QStringList{"md5", "created"}, 0, running);
        QCOMPARE(deletions.records.size(), 1);
        // The deletion comes back under the engine's deletion name for the digest, with its md5
        // field restored.
        QCOMPARE(deletions.records.first().recordName, CloudSync::deletionRecordName(kTextMd5));
        QCOMPARE(deletions.records.first().string("md5"), kTextMd5);

        // Deleting by digest deletes the record the server names otherwise.
        QVERIFY(!second.database.modifyRecords({}, {kTextMd5}, running).records.first().error);
        // Deleting by plain digest removed the differently named text copy, so only the picture
        // copy is left.
        QCOMPARE(server->records("Copy").size(), 1);
    }

    void notifiedNamesAreTheDigestsWhereKnown()
    {
        Computer first(server, *key);
        QSignalSpy added(&first.database, &CloudDatabase::recordsAdded);
        // After this computer has saved the text copy, that copy's server name, when announced, is
        // reported as kTextMd5; a name it does not know is passed on unchanged.
        const CloudRecord stored = *server->record(RecordCipher(*key, "alice").recordName(kTextMd5));
        first.database.modifyRecords({textRecord()}, {}, running);
        server->addRecord(stored, true);
        server->addRecord({"Copy", "0123456789abcdef0123456789abcdef", {}}, true);
        QCOMPARE(added.size(), 2);
        QCOMPARE(added[0][0].toStringList(), QStringList{kTextMd5});
        QCOMPARE(added[1][0].toStringList(), QStringList{"0123456789abcdef0123456789abcdef"});
    }

    void recordsThatDoNotOpenAreRefused_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addRow("a byte of the box changed") << "box";
        QTest::addRow("a byte of the file changed") << "file";
        QTest::addRow("moved to another copy's name") << "moved";
        QTest::addRow("another account's") << "account";
        QTest::addRow("another key's") << "key";
        QTest::addRow("plain, as an older version sends it") << "plain";
    }

    void recordsThatDoNotOpenAreRefused()
    {
        QFETCH(QString, tamper);
        const RecordCipher cipher(*key, "alice");
        // Starts from the picture record as the server holds it; each row alters it one way before
        // it is added back.
        CloudRecord record = *server->record(cipher.recordName(kFileMd5));
        // Sealed on another computer and put into this account's records.
        const auto sealedElsewhere = [&](const AccountKey& sealingKey, const QString& account) {
            Computer other(server, sealingKey, account);
            server->switchAccount(account);
            other.database.modifyRecords({fileRecord}, {}, running);
            const CloudRecord sealed = server->records("Copy").first();
            server->switchAccount("alice");
            return sealed;
        };
        if (tamper == "box") {
            QByteArray box = QByteArray::fromBase64(record.string("box")->toLatin1());
            // Flips one bit inside the decoded box, so the box must no longer open.
            box[40] = char(box[40] ^ 1);
            record.fields.insert("box", QString::fromLatin1(box.toBase64()));
        } else if (tamper == "file") {
            QFile file(record.asset("r_img")->filePath);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            // Flips one bit in the stored asset file in place, which leaves the box intact but
            // breaks the file.
            bytes[30] = char(bytes[30] ^ 1);
            QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
        } else if (tamper == "moved") {
            // Keeps a valid box under the text copy's server name, so the content no longer
            // matches the name it sits under.
            record.recordName = cipher.recordName(kTextMd5);
        } else if (tamper == "account") {
            record = sealedElsewhere(*key, "bob");
        } else if (tamper == "key") {
            record = sealedElsewhere(*AccountKey::generate(), "carol");
        } else if (tamper == "plain") {
            // A plain record under a sealed name, with md5 and content in the clear, must be
            // refused rather than taken as plain.
            record = fileRecord;
            record.recordName = cipher.recordName(kFileMd5);
        }
        server->addRecord(record, false);

        Computer second(server, *key);
        const CloudQuery copies{"Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, "created"};
        const CloudQueryPage page = second.database.query(copies, {}, std::nullopt, 0, running);
        int refused = 0;
        for (const CloudRecord& one : page.records) {
            // A refused record comes back with its name but no fields; every record that opened
            // must have an md5 equal to its name.
            if (one.fields.isEmpty()) {
                ++refused;
            } else {
                QVERIFY(one.string("md5") == one.recordName);
            }
        }
        QCOMPARE(refused, 1);
        // The names the digest check sees are those the refused record came
        // back with, so that the engine knows it and does not fetch it again.
        QStringList names;
        QStringList namesOnly;
        for (const CloudRecord& one : page.records) {
            names.append(one.recordName);
        }
        // A names-only listing must give the same set of names as the full query, including the
        // name of the refused record.
        for (const CloudRecord& one : second.database.query(copies, {}, QStringList(), 0, running).records) {
            namesOnly.append(one.recordName);
        }
        names.sort();
        namesOnly.sort();
        QCOMPARE(namesOnly, names);
    }
};

QTEST_GUILESS_MAIN(EncryptedDatabaseTest)
#include "encrypted_database_test.moc"
