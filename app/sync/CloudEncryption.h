#pragma once

#include "sync/AccountKeys.h"
#include "sync/CloudDatabase.h"

#include <QMutex>
#include <functional>
#include <memory>

class EncryptedCloudDatabase;
class SecretStore;

// The cloud database the sync engine is given: the server's, behind the
// account's encryption. A new account is encrypted; an account that synced
// plain records before it had a key stays plain. Until the account's key is
// known (from the keyring, or the recovery key the user enters) the account
// is locked: no "Copy" or "Deletion" record goes up or comes down, so nothing
// plain ever reaches an encrypted account. The "Sync" record passes always.
//
// Which it is gets decided at the first account check that finds the account
// (on the engine's cloud queue); while the server did not answer, again at the
// next request for records, and while no keyring answered, at the next account
// check. Any thread.
class CloudEncryption : public CloudDatabase {
    Q_OBJECT
public:
    enum class Access {
        Undecided,        // not found out yet: the next account check tries
        Plain,            // an account that synced before encryption: records as they are
        Encrypted,        // records sealed with the account key
        NeedsRecoveryKey, // locked until the account's recovery key is entered
        NoKeyring,        // locked: without a keyring the key cannot be kept
    };
    struct Status {
        Access access = Access::Undecided;
        QString problem; // for the user, while locked or undecided
    };

    CloudEncryption(std::shared_ptr<CloudDatabase> server, std::shared_ptr<SecretStore> secrets,
                    QObject* parent = nullptr);
    ~CloudEncryption() override;

    Status status() const;
    bool isLocked() const;
    // Blocking: takes the recovery key when it is the account's (kept in the
    // keyring, and the account opens); else says why and keeps nothing.
    Status enterRecoveryKey(const QString& text);
    // Blocking: the recovery key of the account's key, when this computer holds it.
    std::optional<QString> recoveryKey();
    // Where sealed files are written on their way up.
    void setWorkFolder(const QString& folder);

    QString description() const override;
    CloudAccountStatus accountStatus(std::optional<CloudError>* error) override;
    std::optional<qint64> serverTime(const CloudCancelFlag& cancel, std::optional<CloudError>* error) override;
    std::optional<QString> userRecordName(std::optional<CloudError>* error) override;
    CloudQueryPage query(const CloudQuery& query, const std::optional<CloudCursor>& from,
                         const std::optional<QStringList>& desiredKeys, int resultsLimit,
                         const CloudCancelFlag& cancel) override;
    CloudQueryPage fetchRecords(const QStringList& recordNames, const std::optional<QStringList>& desiredKeys,
                                const CloudCancelFlag& cancel) override;
    CloudModifyResult modifyRecords(const QList<CloudRecord>& recordsToSave, const QStringList& recordNamesToDelete,
                                    const CloudCancelFlag& cancel) override;
    void setWatching(bool on) override;
    void setAssetSizeLimit(qint64 bytes) override;
    void setKnownDigests(std::function<QStringList()> digests) override;

signals:
    // The access changed (the account opened, or was found locked). Any thread.
    void statusChanged();

private:
    // Finds out the account's access while it is undecided (or, with
    // `keyringToo`, while no keyring answered). Blocks.
    void decide(bool keyringToo);
    // The account holds records of its own but no key: one that synced plain.
    std::optional<bool> holdsPlainRecords(QString* problem);
    void openWith(const AccountKeys::Result& result, const QString& account);
    void setStatus(Status status);
    // The database records go through now; none while locked. May decide first.
    std::shared_ptr<CloudDatabase> recordDatabase();
    bool isRecordType(const QString& recordType) const;
    CloudError lockedError() const;

    std::shared_ptr<CloudDatabase> server_;
    std::shared_ptr<SecretStore> secrets_;
    QMutex decideMutex_; // one decision at a time; held while it blocks
    mutable QMutex mutex_;
    Status status_;
    QString account_;
    std::shared_ptr<EncryptedCloudDatabase> encrypted_;
    std::function<QStringList()> knownDigests_;
    QString workFolder_;
    qint64 assetSizeLimit_ = -1;
};
