#pragma once

#include "sync/CloudDatabase.h"
#include "sync/RecordCipher.h"

#include <QHash>
#include <QMutex>
#include <functional>
#include <memory>

// An encrypted account's cloud database, over the one that reaches the server.
// The sync engine sees the records as they are; the server sees each "Copy"
// and "Deletion" record under a keyed name, with its fields in one sealed
// "box", its files sealed, and as its "created" the time the record arrived
// (by the server's clock), not the copy's date. Other record types ("Sync")
// pass as they are.
//
// A record that does not open (changed, moved to another name, another
// account's or another key's, or a plain one) comes back with its name and no
// fields, so that the engine finds nothing to store and remembers not to fetch
// it again. Names the engine has not met come back as the server has them.
class EncryptedCloudDatabase : public CloudDatabase {
    Q_OBJECT
public:
    EncryptedCloudDatabase(std::shared_ptr<CloudDatabase> server, std::shared_ptr<const RecordCipher> cipher,
                           QObject* parent = nullptr);

    // Read when a name from the server is not known yet.
    void setKnownDigests(std::function<QStringList()> digests) override;
    // Where sealed files on their way up are written (the system's temporary
    // folder until set).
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

private:
    bool isSealedType(const QString& recordType) const;
    // The name on the server of a record the engine names, and back.
    QString serverName(const QString& name);
    QString engineName(const QString& name);
    void learnKnownDigests();
    std::optional<QStringList> serverKeys(const QString& recordType, const std::optional<QStringList>& keys) const;
    std::optional<CloudRecord> seal(const CloudRecord& record, qint64 arrival);
    CloudRecord open(const CloudRecord& record);
    QList<CloudRecord> openAll(const QList<CloudRecord>& records, bool namesOnly);

    std::shared_ptr<CloudDatabase> server_;
    std::shared_ptr<const RecordCipher> cipher_;
    QMutex mutex_;
    QHash<QString, QString> engineNames_; // server name -> the engine's
    std::function<QStringList()> knownDigests_;
    QString workFolder_;
};
