// TaskManager's cloud operations: each is a short call into the sync engine.

#include "store/TaskManager.h"

bool TaskManager::isCloudSyncOn() const
{
    // Every cloud operation here forwards to cloud_ and adds nothing of its own, so behaviour,
    // threading and errors are those of the engine.
    return cloud_->isCloudSyncOn();
}

void TaskManager::setCloudSyncOn(bool on)
{
    cloud_->setCloudSyncOn(on);
}

void TaskManager::rememberCloudAccount(const QString& account)
{
    cloud_->rememberCloudAccount(account);
}

void TaskManager::checkAccount(std::function<void(QString)> continuation, std::function<void(QString)> failure)
{
    // The callbacks are moved into the engine rather than copied, so the engine decides when, and
    // on which path, each one runs.
    cloud_->checkAccount(std::move(continuation), std::move(failure));
}

void TaskManager::fetchSyncStatus(const QString& account, std::function<void(QString, int)> continuation)
{
    cloud_->fetchSyncStatus(account, std::move(continuation));
}

void TaskManager::saveSyncStatus(const QString& account, int status)
{
    cloud_->saveSyncStatus(account, status);
}

void TaskManager::applyAccountChange(const QString& account, int status)
{
    cloud_->applyAccountChange(account, status);
}

// Reads no state: the record is built by CloudSync's static makeRecord, so cloud_ is not touched.
std::optional<CloudRecord> TaskManager::makeRecord(const QVariantMap& fields, const QString& recordType)
{
    return CloudSync::makeRecord(fields, recordType);
}

void TaskManager::enqueueCloudOperation(const CloudOperationRef& operation)
{
    cloud_->enqueueCloudOperation(operation);
}

void TaskManager::runQuery(const CloudPredicate& predicate, const QString& recordType,
                           const std::optional<QStringList>& keys, std::function<void(QList<CloudRecord>)> continuation)
{
    cloud_->runQuery(predicate, recordType, keys, std::move(continuation));
}

void TaskManager::uploadToCloud()
{
    // Hands the engine this manager's latest together with the sync switch as read through
    // isCloudSyncOn at the moment of the call.
    cloud_->uploadToCloud(latest, isCloudSyncOn());
}

void TaskManager::fetchFromCloud()
{
    cloud_->fetchFromCloud();
}

void TaskManager::applyFetchedRecords(const QMap<QString, CloudRecord>& records)
{
    cloud_->applyFetchedRecords(records);
}

void TaskManager::removeFromCloud(const QStringList& digests)
{
    cloud_->removeFromCloud(digests);
}

void TaskManager::handleCloudError(CloudModifyRecordsOperation& operation, CloudDatabase& database,
                                   const std::optional<CloudRecord>& record, const std::optional<QString>& recordName,
                                   const CloudError& error)
{
    // The operation and the database pass by reference, so the engine acts on the caller's objects
    // and not on copies.
    cloud_->handleCloudError(operation, database, record, recordName, error);
}

void TaskManager::retryOperation(const std::shared_ptr<CloudModifyRecordsOperation>& operation,
                                 const std::optional<CloudRecord>& record, const std::optional<QString>& recordName)
{
    // The shared pointer passes through by reference; the engine may keep its own share to run the
    // operation again later.
    cloud_->retryOperation(operation, record, recordName);
}
