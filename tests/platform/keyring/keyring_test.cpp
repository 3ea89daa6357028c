#include "platform/KeyringSecretStore.h"

#include <QThread>
#include <QtTest>

// KEYRING_EXPECTED says whether the private bus has an unlocked keyring.
class KeyringTest : public QObject {
    Q_OBJECT

    const bool expected = qgetenv("KEYRING_EXPECTED") == "with";
    // Bytes a text would not hold: a zero, and every other value.
    const QByteArray secret = [] {
        QByteArray bytes;
        for (int i = 0; i < 32; ++i) {
            bytes.append(char((i * 37) % 256));
        }
        return bytes;
    }();

private slots:
    void keepsAndGivesBackASecret()
    {
        KeyringSecretStore store("Quillo test");
        const Outcome<std::optional<QByteArray>> before = store.read("cloud account key of alice");
        QCOMPARE(before.ok(), expected);
        if (!expected) {
            QVERIFY(!before.failure().message.isEmpty());
            QVERIFY(!store.write("cloud account key of alice", secret));
            return;
        }
        QVERIFY(!*before);
        QVERIFY(store.write("cloud account key of alice", secret));
        // Another store, on another thread, as the cloud queue asks.
        std::optional<QByteArray> read;
        QThread* reader = QThread::create([&read] {
            const Outcome<std::optional<QByteArray>> found =
                KeyringSecretStore("Quillo test").read("cloud account key of alice");
            read = found.value_or(std::nullopt);
        });
        reader->start();
        QVERIFY(reader->wait(60000));
        delete reader;
        QCOMPARE(read, std::optional(secret));
        // Names are kept apart.
        QCOMPARE(*store.read("cloud account key of bob"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(KeyringTest)
#include "keyring_test.moc"
