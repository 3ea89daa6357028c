#pragma once

#include "sync/CloudDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>

// A cloud database in memory, for tests only: records per account, in the
// order they were first saved, with small pages, injected failures, slow
// requests and account switches. Assets are copied into a folder of its own on
// save, as a server would keep them.
class MemoryCloudDatabase : public CloudDatabase {
public:
    // A failure to answer instead of doing the work: for one record (by name)
    // of a save or delete, or for whole requests of every kind when `recordName`
    // is empty.
    struct Fault {
        int code = CloudErrorCode::ServiceUnavailable;
        QVariant retryAfter; // seconds; invalid: the error names no interval
        QString recordName;
        bool always = false; // else only once
    };

    // ---- what the test arranges (any thread)
    void setPageSize(int size)
    {
        QMutexLocker lock(&mutex_);
        pageSize_ = size;
    }
    // Each request waits this long first, unless it is cancelled meanwhile.
    void setDelay(int msecs)
    {
        QMutexLocker lock(&mutex_);
        delayMsecs_ = msecs;
    }
    void addFault(const Fault& fault)
    {
        QMutexLocker lock(&mutex_);
        faults_.append(fault);
    }
    void clearFaults()
    {
        QMutexLocker lock(&mutex_);
        faults_.clear();
    }
    // The server's clock, in milliseconds since 1970; none: it keeps no time.
    void setServerClock(std::function<qint64()> clock)
    {
        QMutexLocker lock(&mutex_);
        serverClock_ = std::move(clock);
    }
    // Another account signs in (or none); the database says so.
    void switchAccount(const QString& account, CloudAccountStatus status = CloudAccountStatus::Available)
    {
        {
            QMutexLocker lock(&mutex_);
            account_ = account;
            status_ = status;
        }
        emit accountChanged();
    }
    // A record saved by another computer of the account, announced or not.
    void addRecord(const CloudRecord& record, bool announce)
    {
        {
            QMutexLocker lock(&mutex_);
            store(record);
        }
        if (announce) {
            emit recordsAdded({record.recordName});
        }
    }

    // ---- what the test looks at (any thread)
    QList<CloudRecord> records(const QString& recordType)
    {
        QMutexLocker lock(&mutex_);
        QList<CloudRecord> found;
        std::copy_if(accountRecords().begin(), accountRecords().end(), std::back_inserter(found),
                     [&](const CloudRecord& record) { return record.recordType == recordType; });
        return found;
    }
    std::optional<CloudRecord> record(const QString& name)
    {
        QMutexLocker lock(&mutex_);
        const qsizetype index = indexOf(name);
        return index < 0 ? std::nullopt : std::optional(accountRecords().at(index));
    }
    // Every request made, as "query Copy [md5]", "fetch 2", "modify 1/0" or
    // "cancelled"; the clock is read along with them and not listed.
    QStringList requests()
    {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

    // ---- CloudDatabase
    QString description() const override { return "memory database"; }
    // Only noted: the test emits what another computer's copies would.
    void setWatching(bool on) override { watching = on; }
    std::atomic<bool> watching{false};

    CloudAccountStatus accountStatus(std::optional<CloudError>* error) override
    {
        QMutexLocker lock(&mutex_);
        *error = takeFault(QString()); // a fault for whole requests
        return *error ? CloudAccountStatus::CouldNotDetermine : status_;
    }
    std::optional<qint64> serverTime(const CloudCancelFlag&, std::optional<CloudError>* error) override
    {
        QMutexLocker lock(&mutex_);
        *error = std::nullopt;
        return serverClock_ ? std::optional(serverClock_()) : std::nullopt;
    }
    // Files larger than this stay "on the server", as the real database leaves them.
    void setAssetSizeLimit(qint64 bytes) override { assetSizeLimit_ = bytes; }

    std::optional<QString> userRecordName(std::optional<CloudError>* error) override
    {
        QMutexLocker lock(&mutex_);
        *error = std::nullopt;
        if (status_ != CloudAccountStatus::Available) {
            *error = CloudError{CloudErrorCode::NotAuthenticated, "no account", {}};
            return std::nullopt;
        }
        return "_" + account_;
    }

    CloudQueryPage query(const CloudQuery& query, const std::optional<CloudCursor>& from,
                         const std::optional<QStringList>& desiredKeys, int resultsLimit,
                         const CloudCancelFlag& cancel) override
    {
        CloudQueryPage page;
        const QString keys = desiredKeys ? " [" + desiredKeys->join(",") + "]" : QString();
        if ((page.error = begin("query " + query.recordType + keys, cancel))) {
            return page;
        }
        QMutexLocker lock(&mutex_);
        QList<CloudRecord> matching;
        std::copy_if(accountRecords().begin(), accountRecords().end(), std::back_inserter(matching),
                     [&](const CloudRecord& record) {
                         return record.recordType == query.recordType && matches(query.predicate, record);
                     });
        if (!query.sortDescendingBy.isEmpty()) {
            std::stable_sort(matching.begin(), matching.end(), [&](const CloudRecord& a, const CloudRecord& b) {
                return a.integer(query.sortDescendingBy).value_or(0) > b.integer(query.sortDescendingBy).value_or(0);
            });
        }
        const qsizetype start = from ? from->position.toLongLong() : 0;
        const qsizetype size = resultsLimit > 0 ? resultsLimit : pageSize_;
        for (qsizetype i = start; i < matching.size() && i < start + size; ++i) {
            page.records.append(downloaded(withKeys(matching[i], desiredKeys)));
        }
        if (start + size < matching.size()) {
            page.cursor = CloudCursor{query, QByteArray::number(start + size)};
        }
        return page;
    }

    CloudQueryPage fetchRecords(const QStringList& recordNames, const std::optional<QStringList>& desiredKeys,
                                const CloudCancelFlag& cancel) override
    {
        CloudQueryPage page;
        if ((page.error = begin(QString("fetch %1").arg(recordNames.size()), cancel))) {
            return page;
        }
        QMutexLocker lock(&mutex_);
        for (const QString& name : recordNames) {
            if (const qsizetype index = indexOf(name); index >= 0) {
                page.records.append(downloaded(withKeys(accountRecords().at(index), desiredKeys)));
            }
        }
        return page;
    }

    CloudModifyResult modifyRecords(const QList<CloudRecord>& recordsToSave, const QStringList& recordNamesToDelete,
                                    const CloudCancelFlag& cancel) override
    {
        CloudModifyResult result;
        if ((result.error =
                 begin(QString("modify %1/%2").arg(recordsToSave.size()).arg(recordNamesToDelete.size()), cancel))) {
            return result;
        }
        QMutexLocker lock(&mutex_);
        for (const CloudRecord& record : recordsToSave) {
            CloudRecordResult outcome{record.recordName, std::nullopt, recordFault(record.recordName)};
            if (!outcome.error) {
                outcome.record = store(record);
                outcome.recordName = outcome.record->recordName;
            }
            result.records.append(outcome);
        }
        for (const QString& name : recordNamesToDelete) {
            CloudRecordResult outcome{name, std::nullopt, recordFault(name)};
            if (!outcome.error) {
                const qsizetype index = indexOf(name);
                if (index >= 0) {
                    accountRecords().removeAt(index);
                }
            }
            result.records.append(outcome);
        }
        return result;
    }

private:
    static CloudError error(const Fault& fault)
    {
        CloudError error{fault.code, QString("injected failure %1").arg(fault.code), {}};
        if (fault.retryAfter.isValid()) {
            error.userInfo.insert(CloudError::retryAfterKey, fault.retryAfter);
        }
        return error;
    }
    // Waits out the delay, then answers a request's failure or none.
    std::optional<CloudError> begin(const QString& request, const CloudCancelFlag& cancel)
    {
        int delay = 0;
        {
            QMutexLocker lock(&mutex_);
            delay = delayMsecs_;
        }
        for (int waited = 0; waited < delay && !cancel.cancelled; waited += 5) {
            QThread::msleep(5);
        }
        QMutexLocker lock(&mutex_);
        if (cancel.cancelled) {
            requests_.append("cancelled");
            return CloudError{CloudErrorCode::OperationCancelled, "cancelled", {}};
        }
        requests_.append(request);
        return takeFault(QString());
    }
    std::optional<CloudError> recordFault(const QString& name)
    {
        return name.isEmpty() ? std::nullopt : takeFault(name);
    }
    std::optional<CloudError> takeFault(const QString& name)
    {
        for (qsizetype i = 0; i < faults_.size(); ++i) {
            if (faults_[i].recordName == name) {
                const CloudError found = error(faults_[i]);
                if (!faults_[i].always) {
                    faults_.removeAt(i);
                }
                return found;
            }
        }
        return std::nullopt;
    }
    static bool matches(const CloudPredicate& predicate, const CloudRecord& record)
    {
        const auto value = record.fields.constFind(predicate.key);
        if (value == record.fields.constEnd()) {
            return false;
        }
        if (std::holds_alternative<QString>(*value) && std::holds_alternative<QString>(predicate.value)) {
            return predicate.comparison == CloudPredicate::Comparison::Equal
                   && std::get<QString>(*value) == std::get<QString>(predicate.value);
        }
        if (!std::holds_alternative<qint64>(*value) || !std::holds_alternative<qint64>(predicate.value)) {
            return false;
        }
        const qint64 have = std::get<qint64>(*value);
        const qint64 wanted = std::get<qint64>(predicate.value);
        return predicate.comparison == CloudPredicate::Comparison::Equal ? have == wanted : have >= wanted;
    }
    static CloudRecord withKeys(CloudRecord record, const std::optional<QStringList>& keys)
    {
        if (keys) {
            for (const QString& key : record.fields.keys()) {
                if (!keys->contains(key)) {
                    record.fields.remove(key);
                }
            }
        }
        return record;
    }
    // A record as a download delivers it: files over the size limit stay behind.
    CloudRecord downloaded(CloudRecord record) const
    {
        for (CloudValue& value : record.fields) {
            if (auto* asset = std::get_if<CloudAsset>(&value)) {
                const qint64 size = QFileInfo(asset->filePath).size();
                if (assetSizeLimit_ >= 0 && size > assetSizeLimit_) {
                    *asset = CloudAsset{QString(), {}, size};
                }
            }
        }
        return record;
    }
    QList<CloudRecord>& accountRecords() { return records_[account_]; }
    qsizetype indexOf(const QString& name)
    {
        const QList<CloudRecord>& list = accountRecords();
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const CloudRecord& r) { return r.recordName == name; });
        return it == list.end() ? -1 : it - list.begin();
    }
    // Saves (or replaces) a record with copies of its assets; answers it as stored.
    CloudRecord store(CloudRecord record)
    {
        if (record.recordName.isEmpty()) {
            record.recordName = QString("record-%1").arg(++names_);
        }
        for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
            if (std::holds_alternative<CloudAsset>(*it)) {
                const QString kept = assets_.filePath(QString("asset-%1").arg(++names_));
                QFile::copy(std::get<CloudAsset>(*it).filePath, kept);
                *it = CloudAsset{kept, {}};
            }
        }
        const qsizetype index = indexOf(record.recordName);
        if (index >= 0) {
            accountRecords()[index] = record;
        } else {
            accountRecords().append(record);
        }
        return record;
    }

    QMutex mutex_;
    QString account_ = "alice";
    CloudAccountStatus status_ = CloudAccountStatus::Available;
    QMap<QString, QList<CloudRecord>> records_;
    int pageSize_ = 100;
    int delayMsecs_ = 0;
    std::function<qint64()> serverClock_;
    std::atomic<qint64> assetSizeLimit_{-1};
    QList<Fault> faults_;
    QStringList requests_;
    int names_ = 0;
    QTemporaryDir assets_;
};
