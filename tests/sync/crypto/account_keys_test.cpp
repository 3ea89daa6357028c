/*
 * Tests AccountKeys as it opens an account's key against a shared in-memory cloud database and a
 * keyring, covering the first open that creates the keyring secret and the server row, a keyring
 * that does not answer, a second keyring joining with the recovery key, and a stored secret that
 * does not match the row. The server row is found by AccountKeys::recordName, and its keyId is
 * compared with the keyId of the cipher that open returns.
 */
#include "support/MemoryCloudDatabase.h"
#include "support/MemorySecretStore.h"

#include "sync/AccountKeys.h"

#include <QtTest>

using State = AccountKeys::State;

// The account key's life over an in-memory server and keyring: made once,
// joined with the recovery key, refused when wrong.
class AccountKeysTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryCloudDatabase> server;
    MemorySecretStore firstKeyring;

private slots:
    // Runs before each test function and each data row: the new server has no account row, and the
    // shared first keyring is emptied and made to answer, so no earlier key carries over.
    void init()
    {
        server = std::make_shared<MemoryCloudDatabase>();
        firstKeyring.secrets.clear();
        firstKeyring.answering = true;
    }

    void theFirstComputerMakesTheKeyAndTheRow()
    {
        AccountKeys keys(*server, firstKeyring);
        const AccountKeys::Result made = keys.open("alice");
        QCOMPARE(made.state, State::Ready);
        QVERIFY(made.cipher);
        QCOMPARE(firstKeyring.secrets.size(), 1);
        const QByteArray secret = firstKeyring.secrets.first();
        QCOMPARE(secret.size(), AccountKey::size);
        const std::optional<CloudRecord> row = server->record(AccountKeys::recordName);
        QVERIFY(row);
        QCOMPARE(row->integer("version"), qint64(1));
        QCOMPARE(row->string("keyId"), made.cipher->keyId());
        // Nothing of the key itself reaches the server.
        for (const CloudValue& value : row->fields) {
            // Only string fields are searched, for both the hex and the Base64 spelling of the
            // secret bytes.
            if (const auto* text = std::get_if<QString>(&value)) {
                QVERIFY(!text->contains(QString::fromLatin1(secret.toHex())));
                QVERIFY(!text->contains(QString::fromLatin1(secret.toBase64())));
            }
        }
        // Opened again, the same key.
        const AccountKeys::Result again = keys.open("alice");
        // A second open on the same object must reuse the keyring secret: the keyId and the stored
        // bytes stay those of the first open.
        QCOMPARE(again.state, State::Ready);
        QCOMPARE(again.cipher->keyId(), made.cipher->keyId());
        QCOMPARE(firstKeyring.secrets.first(), secret);
    }

    void noKeyringNoEncryptedSync()
    {
        // A keyring that does not answer stops open at NoKeyring, with no cipher, and the server
        // gets no account row.
        firstKeyring.answering = false;
        const AccountKeys::Result result = AccountKeys(*server, firstKeyring).open("alice");
        QCOMPARE(result.state, State::NoKeyring);
        QVERIFY(!result.cipher);
        QVERIFY(result.problem.contains("keyring"));
        QVERIFY(!server->record(AccountKeys::recordName));
    }

    void aSecondComputerJoinsWithTheRecoveryKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("state");
        QTest::addRow("the recovery key") << "right" << int(State::Ready);
        QTest::addRow("with a typo") << "typo" << int(State::WrongRecoveryKey);
        QTest::addRow("another account's key") << "other" << int(State::WrongRecoveryKey);
        QTest::addRow("nothing") << "" << int(State::WrongRecoveryKey);
    }

    void aSecondComputerJoinsWithTheRecoveryKey()
    {
        QFETCH(QString, typed);
        QFETCH(int, state);
        AccountKeys first(*server, firstKeyring);
        const AccountKeys::Result made = first.open("alice");
        const std::optional<QString> recovery = first.recoveryKey("alice");
        QVERIFY(recovery);

        MemorySecretStore secondKeyring;
        AccountKeys second(*server, secondKeyring);
        QCOMPARE(second.open("alice").state, State::NeedsRecoveryKey);
        QString text;
        if (typed == "right") {
            // The right key is entered in lower case, so a successful join also shows that case is
            // ignored.
            text = recovery->toLower();
        } else if (typed == "typo") {
            text = *recovery;
            // Swaps the fourth character between 'A' and 'B': an 'A' becomes 'B' and anything else
            // becomes 'A', so the text always differs from the real key.
            text[3] = text[3] == 'A' ? 'B' : 'A';
        } else if (typed == "other") {
            text = AccountKey::generate()->recoveryKey();
        }
        const AccountKeys::Result joined = second.enterRecoveryKey("alice", text);
        QCOMPARE(int(joined.state), state);
        if (joined.state == State::Ready) {
            QCOMPARE(joined.cipher->keyId(), made.cipher->keyId());
            QCOMPARE(second.open("alice").state, State::Ready);
        } else {
            // A wrong key is not kept.
            QVERIFY(secondKeyring.secrets.isEmpty());
            QCOMPARE(second.open("alice").state, State::NeedsRecoveryKey);
        }
        // The row stays the first computer's.
        QCOMPARE(server->record(AccountKeys::recordName)->string("keyId"), made.cipher->keyId());
    }

    void aKeyOfAnotherIdIsNotUsed()
    {
        QVERIFY(AccountKeys(*server, firstKeyring).open("alice").state == State::Ready);
        MemorySecretStore stale;
        // Stores a different random key under the same keyring entry name the first computer used;
        // open must not accept it for this account and asks for the recovery key instead.
        stale.secrets.insert(firstKeyring.secrets.firstKey(), AccountKey::generate()->bytes());
        QCOMPARE(AccountKeys(*server, stale).open("alice").state, State::NeedsRecoveryKey);
    }
};

QTEST_GUILESS_MAIN(AccountKeysTest)
#include "account_keys_test.moc"
