/*
 * Drives the sync pane's encryption view through three account states, over an in-memory cloud
 * server and an in-memory keyring. EncryptedPane builds a whole model around a CloudEncryption
 * that shares its keyring, launches it, and places the pane in a window. Each test then reads the
 * encryption's status and the view's text and widgets. firstComputersRecoveryKey lets a separate
 * CloudEncryption on the same server come up first, so a pane built afterwards meets an account
 * key it does not hold. Every action that queues work is followed by settle or a QTRY wait,
 * because the view changes only after the task manager's queues have run.
 */
#include "support/FakePlatform.h"
#include "support/MemoryCloudDatabase.h"
#include "support/MemorySecretStore.h"
#include "support/TestHome.h"

#include "controls/ITSwitch.h"
#include "preferences/PreferencesSyncViewController.h"
#include "preferences/SyncEncryptionView.h"
#include "store/TaskManager.h"
#include "sync/CloudEncryption.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {
using Access = CloudEncryption::Access;

// The sync pane of a computer whose model syncs through the account's
// encryption, over a server in memory that the test may share between
// computers.
struct EncryptedPane {
    // Members are built in declaration order: keyring comes before encryption, which reads it in
    // the initializer list, and tm comes after encryption, which it takes in. The keyring's
    // answering flag is set before tm.launch(). With keyringAnswers false, the launch meets a
    // keyring that does not answer, which gives the NoKeyring case.
    explicit EncryptedPane(std::shared_ptr<MemoryCloudDatabase> server, bool keyringAnswers = true)
        : encryption(std::make_shared<CloudEncryption>(std::move(server), keyring))
    {
        keyring->answering = keyringAnswers;
        tm.launch();
        // Lets the launch's queued work finish before the pane exists, so the pane is built over
        // the status the launch reached.
        settle();
        pane = new PreferencesSyncViewController(tm, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(pane);
        window.resize(560, 360);
        pane->show();
        window.show();
        // Lets the work that showing the pane queued run, so the tests read a view that is up to
        // date.
        settle();
    }
    // Waits for queued work before the members are destroyed in reverse declaration order, tm
    // before encryption and keyring.
    ~EncryptedPane() { settle(); }
    EncryptedPane(const EncryptedPane&) = delete;
    EncryptedPane& operator=(const EncryptedPane&) = delete;

    // On a timeout, QVERIFY marks the test failed and returns from settle only, so the caller goes
    // on with its next line.
    void settle() { QVERIFY(tm.waitUntilIdle(20000)); }
    SyncEncryptionView& view() { return *pane->encryptionView; }
    QString said() { return view().statusText->text(); }
    // Types a recovery key and waits for its answer.
    void enter(const QString& recoveryKey)
    {
        view().recoveryKeyField->setText(recoveryKey);
        view().unlockButton->click();
        // Waits up to 20 seconds for the unlock button to be enabled again, which the helper takes
        // as the end of the key's check.
        QTRY_VERIFY_WITH_TIMEOUT(view().unlockButton->isEnabled(), 20000);
    }

    TestHome home;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    std::shared_ptr<CloudEncryption> encryption;
    NotificationCenter center;
    // Hands the fakes and the shared encryption to the task manager as its platform services.
    // Because they are declared earlier, they outlive it.
    TaskManager tm{{&pasteboard, &workspace, &notifier, &alerts, encryption}, center};
    QWidget window;
    // Owned by window, which is given as its parent when the pane is made.
    PreferencesSyncViewController* pane = nullptr;
};

// The account's key made by a first computer that synced already.
QString firstComputersRecoveryKey(const std::shared_ptr<MemoryCloudDatabase>& server)
{
    // Gets a keyring of its own, so the key it settles stays out of the pane's keyring and the
    // pane later has to ask for it.
    CloudEncryption first(server, std::make_shared<MemorySecretStore>());
    std::optional<CloudError> error;
    // The error the status call reports is not looked at; the caller only checks that a key came
    // out.
    first.accountStatus(&error);
    // An empty string means no key was known. The caller rejects that case with QVERIFY.
    return first.recoveryKey().value_or(QString());
}
} // namespace

class SyncEncryptionTest : public QObject {
    Q_OBJECT
private slots:
    // On a fresh server the pane's computer holds the key. The key shows only after the
    // confirmation alert answers 1, and hiding the pane empties it again.
    void theRecoveryKeyIsShownOnceConfirmed()
    {
        EncryptedPane pane(std::make_shared<MemoryCloudDatabase>());
        QCOMPARE(pane.encryption->status().access, Access::Encrypted);
        QTRY_VERIFY(pane.said().contains("encrypted on this computer"));
        QVERIFY(pane.view().showKeyButton->isVisible());
        QVERIFY(!pane.view().recoveryKeyField->isVisible());

        // Answer 0 declines the alert. After the click's work and pending events have run, the key
        // text must still be empty.
        pane.alerts.answer = 0; // Cancel
        pane.view().showKeyButton->click();
        pane.settle();
        QCoreApplication::processEvents();
        QVERIFY(pane.view().recoveryKeyText->text().isEmpty());

        pane.alerts.answer = 1;
        pane.view().showKeyButton->click();
        // Dereferences the optional, since status is Encrypted at this point and the encryption is
        // expected to hold a key.
        const QString key = *pane.encryption->recoveryKey();
        QTRY_COMPARE_WITH_TIMEOUT(pane.view().recoveryKeyText->text(), key, 20000);
        QVERIFY(pane.view().recoveryKeyText->isVisible());
        // The shown text must parse back into an account key, not only match the stored string.
        QVERIFY(AccountKey::fromRecoveryKey(key));

        // Leaving the pane hides it again.
        pane.pane->hide();
        pane.settle();
        QVERIFY(pane.view().recoveryKeyText->text().isEmpty());
    }

    // A pane joining a server whose key another computer made asks for that key. A wrong key is
    // refused and nothing is stored. The right key unlocks sync and leaves exactly one secret in
    // the keyring.
    void aJoiningComputerIsAskedForTheKey()
    {
        const auto server = std::make_shared<MemoryCloudDatabase>();
        const QString recoveryKey = firstComputersRecoveryKey(server);
        QVERIFY(!recoveryKey.isEmpty());

        EncryptedPane pane(server);
        QCOMPARE(pane.encryption->status().access, Access::NeedsRecoveryKey);
        QTRY_VERIFY(pane.view().recoveryKeyField->isVisible());
        QVERIFY(pane.said().contains("enter its recovery key"));
        QVERIFY(pane.said().contains("Nothing is synced"));

        // A freshly generated key is well formed but belongs to no account here, so this exercises
        // the mismatch message rather than a parse failure.
        pane.enter(AccountKey::generate()->recoveryKey());
        QVERIFY2(pane.said().contains("not the recovery key of this account"), qPrintable(pane.said()));
        QVERIFY(pane.keyring->secrets.isEmpty());
        QVERIFY(pane.view().recoveryKeyField->isVisible());

        pane.enter(recoveryKey);
        QCOMPARE(pane.encryption->status().access, Access::Encrypted);
        QTRY_VERIFY(pane.said().contains("encrypted on this computer"));
        QVERIFY(!pane.view().recoveryKeyField->isVisible());
        QVERIFY(pane.view().recoveryKeyField->text().isEmpty());
        // Only the accepted key is kept; the refused attempt left nothing behind.
        QCOMPARE(pane.keyring->secrets.size(), 1);
    }

    // With a keyring that does not answer, the status is NoKeyring, the view names the keyring,
    // the cloud switch stays disabled, and no key can be shown.
    void withoutKeyringSyncIsNotTurnedOn()
    {
        EncryptedPane pane(std::make_shared<MemoryCloudDatabase>(), false);
        QCOMPARE(pane.encryption->status().access, Access::NoKeyring);
        QTRY_VERIFY(pane.said().contains("keyring"));
        QVERIFY(pane.said().contains("Nothing is synced"));
        QVERIFY(!pane.pane->cloudSwitch->isEnabled());
        QVERIFY(!pane.view().showKeyButton->isVisible());
    }
};

QTEST_MAIN(SyncEncryptionTest)
#include "sync_encryption_test.moc"
