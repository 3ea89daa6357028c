/*
 * Stands between the sync engine and the server, routing by record type. Records of the two types
 * isRecordType names go to the plain server, to an EncryptedCloudDatabase, or nowhere, depending
 * on the decided access; every other call passes straight through. Access is found out by
 * decide(), serialized by decideMutex_: it reads the account name, the key row and, when needed,
 * whether plain records exist, then hands AccountKeys' result to openWith(). mutex_ guards the
 * status and the settings that openWith replays onto a newly made encrypted database. An account
 * change drops that database and returns access to Undecided.
 */
#include "sync/CloudEncryption.h"

#include "base/Logging.h"
#include "core/Variables.h"
#include "platform/SecretStore.h"
#include "sync/EncryptedCloudDatabase.h"

#include <algorithm>

CloudEncryption::CloudEncryption(std::shared_ptr<CloudDatabase> server, std::shared_ptr<SecretStore> secrets,
                                 QObject* parent)
    : CloudDatabase(parent), server_(std::move(server)), secrets_(std::move(secrets))
{
    // Another account may have signed in: its access is found out at the
    // engine's next account check, which the signal starts.
    connect(
        server_.get(), &CloudDatabase::accountChanged, this,
        [this] {
            {
                // Dropped under the lock before the status changes: a request that still reads
                // Encrypted gets no database rather than the previous account's. Undecided then
                // makes the next account check or request decide again.
                const QMutexLocker lock(&mutex_);
                encrypted_.reset();
            }
            setStatus({Access::Undecided, {}});
            emit accountChanged();
        },
        Qt::DirectConnection);
    connect(server_.get(), &CloudDatabase::recordsMissed, this, &CloudDatabase::recordsMissed, Qt::DirectConnection);
    connect(server_.get(), &CloudDatabase::signInRefused, this, &CloudDatabase::signInRefused, Qt::DirectConnection);
    // An encrypted account's names come through its own database, which knows them.
    connect(
        server_.get(), &CloudDatabase::recordsAdded, this,
        [this](const QStringList& names) {
            // While Encrypted, names come from the encrypted database connected in openWith; in
            // any other access but Plain, the server's additions are dropped.
            if (status().access == Access::Plain) {
                emit recordsAdded(names);
            }
        },
        Qt::DirectConnection);
}

CloudEncryption::~CloudEncryption() = default;

CloudEncryption::Status CloudEncryption::status() const
{
    const QMutexLocker lock(&mutex_);
    return status_;
}

bool CloudEncryption::isLocked() const
{
    const Access access = status().access;
    // Undecided counts as locked too: only Plain and Encrypted are open.
    return access != Access::Plain && access != Access::Encrypted;
}

void CloudEncryption::setStatus(Status status)
{
    {
        const QMutexLocker lock(&mutex_);
        // An unchanged status emits nothing. The signal is emitted after the lock is released, so
        // a directly connected slot may call status() without blocking on the non-recursive mutex.
        if (status_.access == status.access && status_.problem == status.problem) {
            return;
        }
        status_ = std::move(status);
    }
    emit statusChanged();
}

void CloudEncryption::setWorkFolder(const QString& folder)
{
    const QMutexLocker lock(&mutex_);
    workFolder_ = folder;
}

std::optional<bool> CloudEncryption::holdsPlainRecords(QString* problem)
{
    const Variables& g = Variables::shared();
    const CloudCancelFlag running;
    for (const QString& type : {g.recordCopy, g.recordDeletion}) {
        // Limit 1 and an empty key list ask only whether one record with a created value of 0 or
        // more exists, without fetching its fields. The first type that has one answers true.
        const CloudQuery any{type, {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, {}};
        const CloudQueryPage page = server_->query(any, std::nullopt, QStringList(), 1, running);
        if (page.error) {
            *problem = page.error->description;
            return std::nullopt;
        }
        if (!page.records.isEmpty()) {
            return true;
        }
    }
    return false;
}

void CloudEncryption::decide(bool keyringToo)
{
    const QMutexLocker deciding(&decideMutex_);
    const Access access = status().access;
    // Only Undecided is decided, or NoKeyring when keyringToo is set. NeedsRecoveryKey waits for
    // the user, and Plain and Encrypted stay as they are.
    if (access != Access::Undecided && !(keyringToo && access == Access::NoKeyring)) {
        return;
    }
    std::optional<CloudError> error;
    const std::optional<QString> account = server_->userRecordName(&error);
    // Stays Undecided; the problem is empty when no account came back without an error.
    if (!account || error) {
        setStatus({Access::Undecided, error ? error->description : QString()});
        return;
    }
    // An account without a key row that holds records synced before
    // encryption: it stays as it is. Not when this computer holds the
    // account's key: then the server lost or dropped the row, and the account
    // stays encrypted (its row is announced again).
    const CloudCancelFlag running;
    const CloudQueryPage row = server_->fetchRecords({AccountKeys::recordName}, std::nullopt, running);
    if (row.error) {
        setStatus({Access::Undecided, row.error->description});
        return;
    }
    AccountKeys keys(*server_, *secrets_);
    // Plain needs three things: no row, no key held here, and existing plain records. An account
    // with no row and no records goes on to open(), which makes a key, so a fresh account becomes
    // encrypted.
    if (row.records.isEmpty() && !keys.recoveryKey(*account)) {
        QString problem;
        const std::optional<bool> plain = holdsPlainRecords(&problem);
        if (!plain) {
            setStatus({Access::Undecided, problem});
            return;
        }
        if (*plain) {
            qCInfo(lcSync).noquote() << "the cloud account holds records that are not encrypted: they stay so";
            setStatus({Access::Plain, {}});
            return;
        }
    }
    openWith(keys.open(*account), *account);
}

void CloudEncryption::openWith(const AccountKeys::Result& result, const QString& account)
{
    switch (result.state) {
    case AccountKeys::State::Ready:
        break;
    case AccountKeys::State::NeedsRecoveryKey:
    case AccountKeys::State::WrongRecoveryKey:
        setStatus({Access::NeedsRecoveryKey, result.problem});
        return;
    case AccountKeys::State::NoKeyring:
        setStatus({Access::NoKeyring, result.problem});
        return;
    case AccountKeys::State::Unreachable:
        setStatus({Access::Undecided, result.problem});
        return;
    }
    // Configured before it is published under mutex_ and the status turns Encrypted, so
    // recordDatabase never hands out a database that lacks the stored settings.
    auto encrypted = std::make_shared<EncryptedCloudDatabase>(server_, result.cipher);
    connect(encrypted.get(), &CloudDatabase::recordsAdded, this, &CloudDatabase::recordsAdded, Qt::DirectConnection);
    {
        const QMutexLocker lock(&mutex_);
        if (!workFolder_.isEmpty()) {
            encrypted->setWorkFolder(workFolder_);
        }
        if (knownDigests_) {
            encrypted->setKnownDigests(knownDigests_);
        }
        // A value of -1 means no limit was ever set; 0 and above are passed on.
        if (assetSizeLimit_ >= 0) {
            encrypted->setAssetSizeLimit(assetSizeLimit_);
        }
        account_ = account;
        encrypted_ = std::move(encrypted);
    }
    setStatus({Access::Encrypted, {}});
    // What waited while locked: the engine downloads the window, and sends
    // its outbox once the server answered.
    emit recordsMissed();
}

CloudEncryption::Status CloudEncryption::enterRecoveryKey(const QString& text)
{
    const QMutexLocker deciding(&decideMutex_);
    // Any other access returns unchanged, and the keyring is not touched.
    if (status().access != Access::NeedsRecoveryKey) {
        return status();
    }
    std::optional<CloudError> error;
    const std::optional<QString> account = server_->userRecordName(&error);
    if (!account || error) {
        // This returned status only reports; status_ stays NeedsRecoveryKey.
        return {Access::NeedsRecoveryKey, error ? error->description : tr("No cloud account is signed in.")};
    }
    const AccountKeys::Result result = AccountKeys(*server_, *secrets_).enterRecoveryKey(*account, text);
    if (result.state != AccountKeys::State::Ready) {
        // A wrong key leaves the account as it was, and the pane says why.
        return {Access::NeedsRecoveryKey, result.problem};
    }
    openWith(result, *account);
    return status();
}

std::optional<QString> CloudEncryption::recoveryKey()
{
    QString account;
    {
        const QMutexLocker lock(&mutex_);
        // The account saved by openWith is read under the lock; the keyring is read after the lock
        // is released, since that read blocks.
        if (status_.access != Access::Encrypted) {
            return std::nullopt;
        }
        account = account_;
    }
    return AccountKeys(*server_, *secrets_).recoveryKey(account);
}

std::shared_ptr<CloudDatabase> CloudEncryption::recordDatabase()
{
    // The server did not answer before: it may now. A locked account waits
    // for the user instead.
    decide(false);
    const QMutexLocker lock(&mutex_);
    switch (status_.access) {
    case Access::Plain:
        return server_;
    case Access::Encrypted:
        return encrypted_;
    default:
        return nullptr;
    }
}

bool CloudEncryption::isRecordType(const QString& recordType) const
{
    const Variables& g = Variables::shared();
    return recordType == g.recordCopy || recordType == g.recordDeletion;
}

CloudError CloudEncryption::lockedError() const
{
    const Status now = status();
    // Not one the engine gives up on: the changes wait until the account opens.
    return {CloudErrorCode::NotAuthenticated,
            tr("the cloud account is locked until its key is known")
                + (now.problem.isEmpty() ? "" : ": " + now.problem),
            {}};
}

QString CloudEncryption::description() const
{
    return server_->description();
}

CloudAccountStatus CloudEncryption::accountStatus(std::optional<CloudError>* error)
{
    const CloudAccountStatus found = server_->accountStatus(error);
    // A found account retries NoKeyring as well as Undecided. `error` is dereferenced here, so it
    // must not be null.
    if (found == CloudAccountStatus::Available && !*error) {
        decide(true);
    }
    return found;
}

std::optional<qint64> CloudEncryption::serverTime(const CloudCancelFlag& cancel, std::optional<CloudError>* error)
{
    return server_->serverTime(cancel, error);
}

std::optional<QString> CloudEncryption::userRecordName(std::optional<CloudError>* error)
{
    return server_->userRecordName(error);
}

CloudQueryPage CloudEncryption::query(const CloudQuery& query, const std::optional<CloudCursor>& from,
                                      const std::optional<QStringList>& desiredKeys, int resultsLimit,
                                      const CloudCancelFlag& cancel)
{
    // Other types never wait for a decision and pass even while locked.
    if (!isRecordType(query.recordType)) {
        return server_->query(query, from, desiredKeys, resultsLimit, cancel);
    }
    const std::shared_ptr<CloudDatabase> records = recordDatabase();
    if (!records) {
        return {{}, std::nullopt, lockedError()};
    }
    return records->query(query, from, desiredKeys, resultsLimit, cancel);
}

CloudQueryPage CloudEncryption::fetchRecords(const QStringList& recordNames,
                                             const std::optional<QStringList>& desiredKeys,
                                             const CloudCancelFlag& cancel)
{
    const std::shared_ptr<CloudDatabase> records = recordDatabase();
    if (!records) {
        return {{}, std::nullopt, lockedError()};
    }
    return records->fetchRecords(recordNames, desiredKeys, cancel);
}

CloudModifyResult CloudEncryption::modifyRecords(const QList<CloudRecord>& recordsToSave,
                                                 const QStringList& recordNamesToDelete, const CloudCancelFlag& cancel)
{
    // Any deletion counts, since a name alone does not tell its type: a delete-only request also
    // waits while locked.
    const bool touchesRecords =
        !recordNamesToDelete.isEmpty()
        || std::any_of(recordsToSave.begin(), recordsToSave.end(),
                       [this](const CloudRecord& record) { return isRecordType(record.recordType); });
    if (!touchesRecords) {
        return server_->modifyRecords(recordsToSave, recordNamesToDelete, cancel);
    }
    const std::shared_ptr<CloudDatabase> records = recordDatabase();
    if (!records) {
        return {{}, lockedError()};
    }
    return records->modifyRecords(recordsToSave, recordNamesToDelete, cancel);
}

void CloudEncryption::setWatching(bool on)
{
    server_->setWatching(on);
}

void CloudEncryption::setAssetSizeLimit(qint64 bytes)
{
    std::shared_ptr<CloudDatabase> encrypted;
    {
        const QMutexLocker lock(&mutex_);
        // Stored so that a database made later by openWith gets the same limit.
        assetSizeLimit_ = bytes;
        encrypted = encrypted_;
    }
    // A sealed file is larger than its plain bytes: the encrypted database
    // tells the server its own limit.
    if (encrypted) {
        encrypted->setAssetSizeLimit(bytes);
    } else {
        server_->setAssetSizeLimit(bytes);
    }
}

void CloudEncryption::setKnownDigests(std::function<QStringList()> digests)
{
    std::shared_ptr<CloudDatabase> encrypted;
    {
        const QMutexLocker lock(&mutex_);
        // Kept for a database made later. Without an encrypted database, nothing is passed on to
        // the server.
        knownDigests_ = digests;
        encrypted = encrypted_;
    }
    if (encrypted) {
        encrypted->setKnownDigests(std::move(digests));
    }
}
