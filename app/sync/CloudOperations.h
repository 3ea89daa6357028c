#pragma once

#include "base/OperationQueue.h"
#include "sync/CloudDatabase.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// One request to the cloud database. It runs once, on the cloud queue, where it
// makes its blocking call and then calls its handlers. Anyone may cancel it; a
// cancelled request ends with OperationCancelled as soon as the database sees it.
class CloudOperation : public std::enable_shared_from_this<CloudOperation> {
public:
    explicit CloudOperation(std::shared_ptr<CloudDatabase> database);
    virtual ~CloudOperation() = default;
    CloudOperation(const CloudOperation&) = delete;
    CloudOperation& operator=(const CloudOperation&) = delete;

    // For log lines: the kind of request and what it carries, never record contents.
    virtual QString description() const = 0;
    void cancel() { cancelFlag_.cancelled = true; }
    bool isCancelled() const { return cancelFlag_.cancelled; }
    bool isFinished() const { return finished_; }
    // Makes the request and calls the handlers, on the calling thread.
    void start();

    std::shared_ptr<CloudDatabase> database;
    QualityOfService qualityOfService = QualityOfService::Utility;

protected:
    virtual void main() = 0;
    const CloudCancelFlag& cancelFlag() const { return cancelFlag_; }
    // A number that tells operations apart in the log.
    const int serial;

private:
    CloudCancelFlag cancelFlag_;
    std::atomic<bool> finished_{false};
};

using CloudOperationRef = std::shared_ptr<CloudOperation>;

// One page of a query: from the start, or from where a cursor left off.
class CloudQueryOperation : public CloudOperation {
public:
    CloudQueryOperation(std::shared_ptr<CloudDatabase> database, CloudQuery query);
    CloudQueryOperation(std::shared_ptr<CloudDatabase> database, CloudCursor cursor);

    QString description() const override;

    std::optional<QStringList> desiredKeys; // none: every field
    int resultsLimit = 0;                   // 0: the database's page size
    std::function<void(const CloudRecord&)> recordFetchedBlock;
    // The cursor is set when more records follow.
    std::function<void(const std::optional<CloudCursor>&, const std::optional<CloudError>&)> queryCompletionBlock;

protected:
    void main() override;

private:
    CloudQuery query_;
    std::optional<CloudCursor> cursor_;
};

// Named records, fetched whole or with the desired keys.
class CloudFetchRecordsOperation : public CloudOperation {
public:
    CloudFetchRecordsOperation(std::shared_ptr<CloudDatabase> database, QStringList recordNames);

    QString description() const override;

    std::optional<QStringList> desiredKeys;
    std::function<void(const CloudRecord&)> recordFetchedBlock;
    std::function<void(const std::optional<CloudError>&)> fetchRecordsCompletionBlock;

protected:
    void main() override;

private:
    QStringList recordNames_;
};

// Reads the server's clock.
class CloudServerTimeOperation : public CloudOperation {
public:
    explicit CloudServerTimeOperation(std::shared_ptr<CloudDatabase> database);

    QString description() const override;

    // The server's time in milliseconds since 1970 (none from a database that
    // keeps no time), and the local times just before and after the request.
    std::function<void(const std::optional<qint64>& serverMsecs, qint64 askedAt, qint64 answeredAt,
                       const std::optional<CloudError>&)>
        completionBlock;
    std::function<qint64()> localMsecs;

protected:
    void main() override;
};

// Saves and deletes records. Each record that fails is handed to the per-record
// handler with its error: a record to save, or the name of one to delete. When
// the request fails as a whole, every record of it failed with that error.
class CloudModifyRecordsOperation : public CloudOperation {
public:
    using PerRecordBlock =
        std::function<void(CloudModifyRecordsOperation& operation, const std::optional<CloudRecord>& record,
                           const std::optional<QString>& recordName, const CloudError& error)>;

    CloudModifyRecordsOperation(std::shared_ptr<CloudDatabase> database, QList<CloudRecord> recordsToSave,
                                QStringList recordNamesToDelete);

    QString description() const override;
    const QList<CloudRecord>& recordsToSave() const { return recordsToSave_; }
    const QStringList& recordNamesToDelete() const { return recordNamesToDelete_; }
    int number() const { return serial; }

    // The number of the first operation when this one tries its records again.
    std::optional<int> retryOf;
    PerRecordBlock perRecordCompletionBlock;
    std::function<void(const std::optional<CloudError>&)> modifyRecordsCompletionBlock;

protected:
    void main() override;

private:
    QList<CloudRecord> recordsToSave_;
    QStringList recordNamesToDelete_;
};
