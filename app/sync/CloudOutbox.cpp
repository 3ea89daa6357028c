// The sync engine's outbox: uploads and deletions wait in the store until the
// server has confirmed them, so that neither a failure nor a quit loses one.

#include "sync/CloudSync.h"

#include "base/Logging.h"
#include "base/OperationQueue.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace {
// Changes per request: a batch of copies with their files stays a few hundred
// megabytes at most.
constexpr int kBatchSize = 100;
// Pauses after a failed batch: from the first, doubled after each failure up
// to the cap, or longer when the server asks for it.
constexpr qint64 kFirstPauseMsecs = 2000;
constexpr qint64 kMaxPauseMsecs = 120000;
// A server may ask for any retry interval; none is waited longer than this.
constexpr double kMaxRetryAfterSeconds = 24 * 60 * 60;

// The seconds an error asks to wait before trying again; none when it names no
// number of seconds.
std::optional<double> retryAfter(const CloudError& error)
{
    const QVariant value = error.userInfo.value(CloudError::retryAfterKey);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return std::nullopt;
    }
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::nullopt;
    }
    return std::min(seconds, kMaxRetryAfterSeconds);
}

// The codes after which a change is not tried again, with their log lines. A
// refused sign-in is not one: the changes wait for the next that works.
std::optional<QString> abortLine(int code)
{
    switch (code) {
    case CloudErrorCode::PermissionFailure:
        return QStringLiteral("PermissionFailure, abort.");
    case CloudErrorCode::UnknownItem:
        return QStringLiteral("Unknown Item, abort.");
    case CloudErrorCode::InvalidArguments:
        return QStringLiteral("Invalid Arguments, abort.");
    case CloudErrorCode::ServerRejectedRequest:
        return QStringLiteral("Server Rejected Request, abort.");
    case CloudErrorCode::ConstraintViolation:
        return QStringLiteral("Constraint Violation, abort.");
    default:
        return std::nullopt;
    }
}

// A record the server did not take.
struct RecordFailure {
    QString recordName;
    bool deletion = false;
    CloudError error;
};
} // namespace

struct CloudSync::BatchOutcome {
    bool sent = false;  // a request went, or changes that cannot be sent were dropped
    bool retry = false; // some changes failed and wait for the next try
    double retryAfterSeconds = 0;
    QString error;     // the first failure that waits
    QString operation; // the request it failed in
};

void CloudSync::sendPending()
{
    onMainThread([this] {
        if (!db || stopped_ || !isCloudSyncOn() || outbox_.sending || outbox_.waiting) {
            return;
        }
        outbox_.sending = true;
        const bool carryDeletions = host.settingIsOn(g.deleteEverywhere);
        host.cloudQueue().addOperation([this, carryDeletions] { sendBatch(carryDeletions); },
                                       QualityOfService::Utility);
    });
}

void CloudSync::sendPendingNow()
{
    onMainThread([this] {
        if (outbox_.waiting) {
            outbox_.waiting = false;
            ++outbox_.generation;
        }
        sendPending();
    });
}

std::optional<QSet<QString>> CloudSync::pendingDeletions() const
{
    const Outcome<QStringList> digests = host.store().pendingDeletions();
    if (!digests) {
        qCWarning(lcSync).noquote() << "failed to read the changes for the cloud: " + digests.failure().message;
        return std::nullopt;
    }
    return QSet<QString>(digests->begin(), digests->end());
}

void CloudSync::sendBatch(bool carryDeletions)
{
    CopyStore& store = host.store();
    const Outcome<QList<CopyStore::PendingChange>> changes = store.pendingChanges(kBatchSize);
    if (!changes) {
        qCWarning(lcSync).noquote() << "failed to read the changes for the cloud: " + changes.failure().message;
        onMainThread([this] { batchEnded({}); });
        return;
    }
    // Uploaded records, and the deletions other computers hear of, are dated
    // by the server's clock.
    const bool dating =
        std::any_of(changes->begin(), changes->end(), [carryDeletions](const CopyStore::PendingChange& change) {
            return carryDeletions || change.change == CopyStore::CloudChange::Upload;
        });
    if (dating && !serverClockRead_) {
        readServerClock([this, carryDeletions](const std::optional<CloudError>& error) {
            if (!error) {
                sendBatch(carryDeletions);
                return;
            }
            BatchOutcome outcome;
            outcome.retry = true;
            outcome.retryAfterSeconds = retryAfter(*error).value_or(0);
            outcome.error = error->description;
            outcome.operation = "reading the server's clock";
            onMainThread([this, outcome] { batchEnded(outcome); });
        });
        return;
    }
    QList<CloudRecord> records;
    QStringList deletions;
    QStringList unsendable;
    for (const CopyStore::PendingChange& change : *changes) {
        if (change.change == CopyStore::CloudChange::Deletion) {
            deletions.append(change.md5);
            if (carryDeletions) {
                records.append(deletionRecord(change.md5));
            }
            continue;
        }
        // A copy deleted meanwhile, or one that gives no record (its file is
        // gone), has nothing left to send. One the store could not read stays
        // in the outbox for the next batch.
        const Outcome<std::optional<Copy>> copy = store.fetchCopy(change.md5);
        if (!copy) {
            qCWarning(lcSync).noquote() << "failed to read a copy for the cloud: " + copy.failure().message;
            continue;
        }
        std::optional<CloudRecord> record = *copy ? recordFromCopy(**copy) : std::nullopt;
        if (record) {
            records.append(std::move(*record));
        } else {
            unsendable.append(change.md5);
        }
    }
    if (const Done saved =
            unsendable.isEmpty() ? Done() : store.confirmPending(unsendable, CopyStore::CloudChange::Upload);
        !saved) {
        qCWarning(lcSync).noquote() << "failed to save the changes for the cloud: " + saved.failure().message;
        unsendable.clear();
    }
    if (records.isEmpty() && deletions.isEmpty()) {
        BatchOutcome outcome;
        outcome.sent = !unsendable.isEmpty();
        onMainThread([this, outcome] { batchEnded(outcome); });
        return;
    }
    QStringList uploads;
    for (const CloudRecord& record : records) {
        if (record.recordType == g.recordCopy) {
            uploads.append(record.recordName);
        }
    }
    auto failures = std::make_shared<QList<RecordFailure>>();
    auto operation = std::make_shared<CloudModifyRecordsOperation>(db, std::move(records), deletions);
    operation->perRecordCompletionBlock =
        [this, failures](CloudModifyRecordsOperation&, const std::optional<CloudRecord>& record,
                         const std::optional<QString>& recordName, const CloudError& error) {
            // A deletion the other computers could not be told of is not done.
            if (record && record->recordType == g.recordDeletion) {
                failures->append({record->string("md5").value_or(QString()), true, error});
                return;
            }
            failures->append({record ? record->recordName : recordName.value_or(QString()), !record, error});
        };
    const std::weak_ptr<CloudModifyRecordsOperation> weak = operation;
    operation->modifyRecordsCompletionBlock = [this, weak, failures, uploads,
                                               deletions](const std::optional<CloudError>&) {
        BatchOutcome outcome;
        outcome.sent = true;
        QSet<QString> waiting[2]; // uploads, deletions that stay for the next try
        QStringList abortLines;
        for (const RecordFailure& failure : *failures) {
            // A record to delete that the server does not know is gone already.
            if (failure.deletion && failure.error.code == CloudErrorCode::UnknownItem) {
                continue;
            }
            if (const std::optional<QString> line = abortLine(failure.error.code)) {
                if (!abortLines.contains(*line)) {
                    abortLines.append(*line);
                }
                continue;
            }
            waiting[failure.deletion].insert(failure.recordName);
            if (!outcome.retry) {
                outcome.retry = true;
                outcome.error = failure.error.description;
                if (const CloudModifyRecordsOperation* const failed = weak.lock().get()) {
                    outcome.operation = failed->description();
                }
            }
            outcome.retryAfterSeconds = std::max(outcome.retryAfterSeconds, retryAfter(failure.error).value_or(0));
        }
        for (const QString& line : abortLines) {
            qCWarning(lcSync).noquote() << line;
        }
        // Everything else is done with: confirmed, or given up.
        const auto done = [&waiting](const QStringList& names, bool deletion) {
            QStringList finished;
            std::copy_if(names.begin(), names.end(), std::back_inserter(finished),
                         [&](const QString& name) { return !waiting[deletion].contains(name); });
            return finished;
        };
        CopyStore& store = host.store();
        Done saved = store.confirmPending(done(uploads, false), CopyStore::CloudChange::Upload);
        if (saved) {
            saved = store.confirmPending(done(deletions, true), CopyStore::CloudChange::Deletion);
        }
        if (!saved) {
            qCWarning(lcSync).noquote() << "failed to save the changes for the cloud: " + saved.failure().message;
        }
        onMainThread([this, outcome] { batchEnded(outcome); });
    };
    enqueueCloudOperation(operation);
}

void CloudSync::batchEnded(const BatchOutcome& outcome)
{
    outbox_.sending = false;
    if (!outcome.retry) {
        if (outbox_.failing) {
            qCInfo(lcSync).noquote() << "the cloud takes changes again";
        }
        outbox_.failing = false;
        outbox_.pauseMsecs = 0;
        // Until the outbox is empty.
        if (outcome.sent) {
            sendPending();
        }
        return;
    }
    outbox_.pauseMsecs = std::min(outbox_.pauseMsecs ? outbox_.pauseMsecs * 2 : kFirstPauseMsecs, kMaxPauseMsecs);
    const qint64 wait = std::max(outbox_.pauseMsecs, qint64(outcome.retryAfterSeconds * 1000));
    if (!outbox_.failing) {
        outbox_.failing = true;
        const QString deadline =
            QDateTime::fromMSecsSinceEpoch(clock_.nowMsecs() + wait, QTimeZone::utc()).toString(Qt::ISODateWithMs);
        qCWarning(lcSync).noquote() << "failed: " + outcome.error + ", retry for operation: " + outcome.operation
                                           + ", for database: " + db->description() + ", after: " + deadline;
    }
    outbox_.waiting = true;
    const int generation = ++outbox_.generation;
    clock_.runAfter(wait, [this, generation] {
        if (outbox_.waiting && outbox_.generation == generation) {
            outbox_.waiting = false;
            sendPending();
        }
    });
}
