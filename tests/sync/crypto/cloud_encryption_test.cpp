#include "support/MemoryCloudDatabase.h"
#include "support/MemorySecretStore.h"

#include "sync/CloudEncryption.h"

#include <QtTest>

namespace {
const QString kMd5 = "5ebe2294ecd0e0f08eab7690d2a6ee69";
const QString kText = "my secret words";

CloudRecord copyRecord()
{
    return {"Copy", kMd5, {{"created", qint64(1700000000)}, {"md5", kMd5}, {"content", kText}, {"img", 2}}};
}

CloudQuery recentCopies()
{
    return {"Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, {}};
}

using Access = CloudEncryption::Access;
} // namespace

// The database the engine is given: a new account encrypted, a locked one
// passing no record either way, a computer joining with the recovery key.
class CloudEncryptionTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCloudDatabase> server;
    const CloudCancelFlag running;

    struct Computer {
        std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
        std::unique_ptr<CloudEncryption> database;

        explicit Computer(const std::shared_ptr<MemoryCloudDatabase>& server)
            : database(std::make_unique<CloudEncryption>(server, keyring))
        {
        }
        // What the engine's account check does first.
        Access checkAccount()
        {
            std::optional<CloudError> error;
            database->accountStatus(&error);
            return database->status().access;
        }
        bool saves(const CloudRecord& record)
        {
            const CloudModifyResult result = database->modifyRecords({record}, {}, CloudCancelFlag());
            return !result.error && !result.records.isEmpty() && !result.records.first().error;
        }
    };

    static bool serverHoldsPlainText(MemoryCloudDatabase& server)
    {
        for (const CloudRecord& record : server.records("Copy")) {
            if (record.recordName == kMd5 || record.string("content") == kText) {
                return true;
            }
        }
        return false;
    }

private slots:
    void init() { server = std::make_shared<MemoryCloudDatabase>(); }

    void aNewAccountIsEncrypted()
    {
        Computer first(server);
        QCOMPARE(first.database->status().access, Access::Undecided);
        QVERIFY(first.database->isLocked());
        QCOMPARE(first.checkAccount(), Access::Encrypted);
        QCOMPARE(first.keyring->secrets.size(), 1);
        QVERIFY(first.saves(copyRecord()));
        QCOMPARE(server->records("Copy").size(), 1);
        QVERIFY(!serverHoldsPlainText(*server));
        // The engine reads back what it saved, under its own name.
        const CloudQueryPage page = first.database->query(recentCopies(), std::nullopt, std::nullopt, 0, running);
        QVERIFY(!page.error);
        QCOMPARE(page.records.size(), 1);
        QCOMPARE(page.records.first().string("content"), kText);
        QVERIFY(first.database->recoveryKey());
    }

    // Locked for either reason, nothing goes up or comes down; the "Sync"
    // record still does, so that the pane finds the account.
    void aLockedAccountPassesNoRecord_data()
    {
        QTest::addColumn<bool>("keyringAnswers");
        QTest::addColumn<int>("expected");
        QTest::newRow("no keyring") << false << int(Access::NoKeyring);
        QTest::newRow("another computer's key") << true << int(Access::NeedsRecoveryKey);
    }
    void aLockedAccountPassesNoRecord()
    {
        QFETCH(bool, keyringAnswers);
        QFETCH(int, expected);
        Computer first(server);
        QCOMPARE(first.checkAccount(), Access::Encrypted);
        QVERIFY(first.saves(copyRecord()));
        const QList<CloudRecord> before = server->records("Copy");
        if (!keyringAnswers) {
            // A keyring that never answers leaves even a new account locked.
            server = std::make_shared<MemoryCloudDatabase>();
        }

        Computer second(server);
        second.keyring->answering = keyringAnswers;
        QCOMPARE(int(second.checkAccount()), expected);
        QVERIFY(second.database->isLocked());
        QVERIFY(!second.database->status().problem.isEmpty());

        QVERIFY(!second.saves(copyRecord()));
        QVERIFY(second.database->modifyRecords({}, {kMd5}, running).error);
        QVERIFY(second.database->query(recentCopies(), std::nullopt, std::nullopt, 0, running).error);
        QVERIFY(second.database->fetchRecords({kMd5}, std::nullopt, running).error);
        QVERIFY(!serverHoldsPlainText(*server));
        QCOMPARE(server->records("Copy").size(), keyringAnswers ? before.size() : 0);
        QVERIFY(!second.database->recoveryKey());

        const CloudRecord sync{"Sync", {}, {{"created", qint64(1)}, {"status", qint64(1)}, {"account", "alice"}}};
        QVERIFY(second.saves(sync));
    }

    void aSecondComputerJoinsWithTheRecoveryKey()
    {
        Computer first(server);
        QCOMPARE(first.checkAccount(), Access::Encrypted);
        QVERIFY(first.saves(copyRecord()));
        const QString recoveryKey = *first.database->recoveryKey();

        Computer second(server);
        QSignalSpy opened(second.database.get(), &CloudDatabase::recordsMissed);
        QCOMPARE(second.checkAccount(), Access::NeedsRecoveryKey);

        const QString othersKey = AccountKey::generate()->recoveryKey();
        QString typo = recoveryKey;
        typo[2] = typo[2] == 'A' ? 'B' : 'A';
        for (const QString& wrong : {othersKey, typo}) {
            const CloudEncryption::Status refused = second.database->enterRecoveryKey(wrong);
            QCOMPARE(refused.access, Access::NeedsRecoveryKey);
            QVERIFY(!refused.problem.isEmpty());
            QVERIFY(second.keyring->secrets.isEmpty());
            QVERIFY(second.database->isLocked());
        }
        QCOMPARE(opened.size(), 0);

        QCOMPARE(second.database->enterRecoveryKey(recoveryKey.toLower()).access, Access::Encrypted);
        QCOMPARE(second.keyring->secrets, first.keyring->secrets);
        // The engine hears that it may download what waited.
        QCOMPARE(opened.size(), 1);
        const CloudQueryPage page = second.database->query(recentCopies(), std::nullopt, std::nullopt, 0, running);
        QCOMPARE(page.records.size(), 1);
        QCOMPARE(page.records.first().string("content"), kText);

        // The next start opens from the keyring.
        Computer again(server);
        again.keyring = second.keyring;
        again.database = std::make_unique<CloudEncryption>(server, again.keyring);
        QCOMPARE(again.checkAccount(), Access::Encrypted);
    }

    // An account that synced before encryption keeps its records readable
    // to its computers; no key is made for it behind the user's back.
    void anAccountWithPlainRecordsStaysPlain()
    {
        server->addRecord(copyRecord(), false);
        Computer computer(server);
        QCOMPARE(computer.checkAccount(), Access::Plain);
        QVERIFY(computer.keyring->secrets.isEmpty());
        QVERIFY(!server->record(AccountKeys::recordName));
        const CloudQueryPage page = computer.database->query(recentCopies(), std::nullopt, std::nullopt, 0, running);
        QCOMPARE(page.records.size(), 1);
        QCOMPARE(page.records.first().recordName, kMd5);
    }

    // A server that drops the account row and offers plain records cannot turn
    // a computer that holds the account's key back to plain: it stays
    // encrypted, and what it sends is sealed.
    void aKeyHoldersAccountIsNotTurnedPlain()
    {
        Computer first(server);
        QCOMPARE(first.checkAccount(), Access::Encrypted);
        QVERIFY(!server->modifyRecords({}, {AccountKeys::recordName}, running).error);
        server->addRecord({"Copy", QString(32, 'a'), {{"created", qint64(1)}, {"content", "planted"}}}, false);

        Computer again(server);
        again.keyring = first.keyring;
        again.database = std::make_unique<CloudEncryption>(server, again.keyring);
        QCOMPARE(again.checkAccount(), Access::Encrypted);
        QVERIFY(again.saves(copyRecord()));
        QVERIFY(!serverHoldsPlainText(*server));
    }

    // A server that does not answer leaves the account undecided and locked;
    // the next request for records decides, as the outbox's retry after an
    // outage makes one, and so does the next account check without a keyring.
    void anUnansweredCheckIsTriedAgain()
    {
        Computer computer(server);
        server->addFault({CloudErrorCode::NetworkFailure, 5, {}, true});
        QCOMPARE(computer.checkAccount(), Access::Undecided);
        QVERIFY(!computer.saves(copyRecord()));
        server->clearFaults();
        QVERIFY(computer.saves(copyRecord()));
        QCOMPARE(computer.database->status().access, Access::Encrypted);
        QVERIFY(!serverHoldsPlainText(*server));
    }

    void aKeyringThatAnswersLaterIsUsed()
    {
        Computer computer(server);
        computer.keyring->answering = false;
        QCOMPARE(computer.checkAccount(), Access::NoKeyring);
        computer.keyring->answering = true;
        QVERIFY(!computer.saves(copyRecord()));
        QCOMPARE(computer.checkAccount(), Access::Encrypted);
    }
};

QTEST_GUILESS_MAIN(CloudEncryptionTest)
#include "cloud_encryption_test.moc"
