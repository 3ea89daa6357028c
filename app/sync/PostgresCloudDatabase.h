#pragma once

#include "sync/CloudDatabase.h"

#include <chrono>
#include <memory>

// The cloud database on a PostgreSQL server, through libpq. The account is the
// role the connection logs in as; the server keeps each role's records private
// (scripts/cloud-schema.sql). A small pool of connections serves the calls of
// several threads; while watching, one more connection, on a thread of its own,
// listens for the account's new "Copy" records.
class PostgresCloudDatabase : public CloudDatabase {
    Q_OBJECT
public:
    // `conninfo` is a libpq connection string or URI; credentials may come
    // from it, from ~/.pgpass or from the service file, and never leave libpq.
    PostgresCloudDatabase(const QByteArray& conninfo, const QString& description, QObject* parent = nullptr);
    ~PostgresCloudDatabase() override;

    // The database the user configured: the connection string in
    // QUILLO_CLOUD_CONNINFO when set, otherwise the libpq service "quillo" of
    // ~/.pg_service.conf. The variable, and libpq's PGPASSWORD, are taken out of
    // the environment, so that no program started later inherits the
    // credentials they may hold.
    static std::unique_ptr<PostgresCloudDatabase> configured(QObject* parent = nullptr);

    // Pooled connections close after this long unused (30 seconds at first).
    // Thread of the database.
    void setIdleLifetime(std::chrono::milliseconds lifetime);
    int idleConnections() const;

    // Where downloaded files are written (the system's temporary folder until
    // set). The folder is made private and emptied of the files a crash left;
    // when it cannot be made private, no file is downloaded. Before the first
    // request.
    bool setDownloadFolder(const QString& folder);

    // True while the listening connection is open and subscribed.
    bool listening() const;

    void setWatching(bool on) override;
    QString description() const override;
    void setAssetSizeLimit(qint64 bytes) override;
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

private:
    struct Private;
    std::unique_ptr<Private> d;
};
