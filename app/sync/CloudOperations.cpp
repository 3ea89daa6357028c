/*
 * Each operation wraps one blocking database call. start() runs the subclass's main(), which makes
 * the call with the shared cancel flag and reports through whichever handlers are set; only after
 * that is the operation marked finished. Serials come from one process-wide counter, so log lines
 * can tell operations apart. Query and fetch operations hand over records one by one only when the
 * call succeeded, then call their completion handler. The modify operation reports each failed
 * record before its overall completion.
 */
#include "sync/CloudOperations.h"

namespace {
int nextSerial()
{
    // Atomic and pre-incremented, so operations built on any thread get distinct serials starting
    // at 1.
    static std::atomic<int> counter{0};
    return ++counter;
}
} // namespace

CloudOperation::CloudOperation(std::shared_ptr<CloudDatabase> database)
    : database(std::move(database)), serial(nextSerial())
{
}

void CloudOperation::start()
{
    main();
    // Set only after main() returns, so isFinished() is still false while the handlers run.
    finished_ = true;
}

CloudQueryOperation::CloudQueryOperation(std::shared_ptr<CloudDatabase> database, CloudQuery query)
    : CloudOperation(std::move(database)), query_(std::move(query))
{
    qualityOfService = QualityOfService::UserInitiated;
}

CloudQueryOperation::CloudQueryOperation(std::shared_ptr<CloudDatabase> database, CloudCursor cursor)
    : CloudOperation(std::move(database)), query_(cursor.query), cursor_(std::move(cursor))
{
    qualityOfService = QualityOfService::UserInitiated;
}

QString CloudQueryOperation::description() const
{
    return QString("query operation #%1 (%2 records%3)")
        .arg(serial)
        .arg(query_.recordType, cursor_ ? QString(", next page") : QString());
}

void CloudQueryOperation::main()
{
    const CloudQueryPage page = database->query(query_, cursor_, desiredKeys, resultsLimit, cancelFlag());
    if (!page.error && recordFetchedBlock) {
        for (const CloudRecord& record : page.records) {
            recordFetchedBlock(record);
        }
    }
    if (queryCompletionBlock) {
        // On failure the cursor is dropped, so a caller that pages on a cursor stops there.
        queryCompletionBlock(page.error ? std::nullopt : page.cursor, page.error);
    }
}

CloudFetchRecordsOperation::CloudFetchRecordsOperation(std::shared_ptr<CloudDatabase> database, QStringList recordNames)
    : CloudOperation(std::move(database)), recordNames_(std::move(recordNames))
{
    qualityOfService = QualityOfService::UserInitiated;
}

QString CloudFetchRecordsOperation::description() const
{
    return QString("fetch-records operation #%1 (%2 records)").arg(serial).arg(recordNames_.size());
}

void CloudFetchRecordsOperation::main()
{
    const CloudQueryPage page = database->fetchRecords(recordNames_, desiredKeys, cancelFlag());
    if (!page.error && recordFetchedBlock) {
        for (const CloudRecord& record : page.records) {
            recordFetchedBlock(record);
        }
    }
    if (fetchRecordsCompletionBlock) {
        fetchRecordsCompletionBlock(page.error);
    }
}

CloudServerTimeOperation::CloudServerTimeOperation(std::shared_ptr<CloudDatabase> database)
    : CloudOperation(std::move(database))
{
    qualityOfService = QualityOfService::UserInitiated;
}

QString CloudServerTimeOperation::description() const
{
    return QString("server-time operation #%1").arg(serial);
}

void CloudServerTimeOperation::main()
{
    // localMsecs must be set before start(). The two local readings bracket the call, so a caller
    // can place the server's reading near their midpoint.
    const qint64 askedAt = localMsecs();
    std::optional<CloudError> error;
    const std::optional<qint64> serverMsecs = database->serverTime(cancelFlag(), &error);
    const qint64 answeredAt = localMsecs();
    if (completionBlock) {
        // A server time is passed only when there was no error.
        completionBlock(error ? std::nullopt : serverMsecs, askedAt, answeredAt, error);
    }
}

CloudModifyRecordsOperation::CloudModifyRecordsOperation(std::shared_ptr<CloudDatabase> database,
                                                         QList<CloudRecord> recordsToSave,
                                                         QStringList recordNamesToDelete)
    : CloudOperation(std::move(database)), recordsToSave_(std::move(recordsToSave)),
      recordNamesToDelete_(std::move(recordNamesToDelete))
{
}

QString CloudModifyRecordsOperation::description() const
{
    const QString retry = retryOf ? QString(", retry of #%1").arg(*retryOf) : QString();
    return QString("modify-records operation #%1%2 (%3 to save, %4 to delete)")
        .arg(serial)
        .arg(retry)
        .arg(recordsToSave_.size())
        .arg(recordNamesToDelete_.size());
}

void CloudModifyRecordsOperation::main()
{
    const CloudModifyResult result = database->modifyRecords(recordsToSave_, recordNamesToDelete_, cancelFlag());
    if (perRecordCompletionBlock) {
        // Results come one per record to save, then one per name to delete. A
        // record without a result of its own shares the request's failure.
        const qsizetype total = recordsToSave_.size() + recordNamesToDelete_.size();
        for (qsizetype i = 0; i < total; ++i) {
            // With 2 records to save, 1 name to delete and a result holding 1 entry, i=0 uses
            // records[0].error, while i=1 and i=2 fall back to result.error. When that is empty,
            // they count as succeeded and are skipped.
            const std::optional<CloudError> error = i < result.records.size() ? result.records[i].error : result.error;
            if (!error) {
                continue;
            }
            if (i < recordsToSave_.size()) {
                perRecordCompletionBlock(*this, recordsToSave_[i], std::nullopt, *error);
            } else {
                // Deletions follow the saves, so i=2 with 2 saves maps to name 0.
                perRecordCompletionBlock(*this, std::nullopt, recordNamesToDelete_[i - recordsToSave_.size()], *error);
            }
        }
    }
    if (modifyRecordsCompletionBlock) {
        // Called after every per-record report, with the request-level error only.
        modifyRecordsCompletionBlock(result.error);
    }
}
