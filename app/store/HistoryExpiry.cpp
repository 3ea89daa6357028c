#include "store/HistoryExpiry.h"

#include "base/Logging.h"
#include "store/TaskManager.h"

#include <QDateTime>
#include <QPointer>

#include <limits>

HistoryExpiry::HistoryExpiry(TaskManager& taskManager, Clock clock, QObject* parent)
    : QObject(parent), tm(taskManager),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentSecsSinceEpoch(); }))
{
    passTimer_.setInterval(passIntervalMsecs);
    connect(&passTimer_, &QTimer::timeout, this, &HistoryExpiry::runPass);
}

void HistoryExpiry::start()
{
    connect(&tm.d, &Settings::changed, this, [this](const QString& name) {
        if (name == tm.g.keepDays || name == tm.g.maxCopies) {
            runPass();
        }
    });
    passTimer_.start();
    runPass();
}

void HistoryExpiry::runPass()
{
    if (running_) {
        passAsked_ = true;
        return;
    }
    running_ = true;
    deleted_ = 0;
    nextBatch();
}

void HistoryExpiry::stop()
{
    stopped_ = true;
    passTimer_.stop();
}

void HistoryExpiry::nextBatch()
{
    if (stopped_) {
        finish();
        return;
    }
    const qint64 days = tm.integerValue(tm.g.keepDays);
    const qint64 most = tm.integerValue(tm.g.maxCopies);
    if (days <= 0 && most <= 0) {
        finish();
        return;
    }
    const qint64 createdBefore = days > 0 ? clock_() - days * 86400 : std::numeric_limits<qint64>::min();
    const qint64 keepNewest = most > 0 ? most : -1;
    // Finding them may walk much of a large store, and a commit takes tens of
    // milliseconds: both on the writer's connection, which the main thread's
    // does not wait for. The main thread then only lets go of what refers to
    // the deleted copies.
    const CopyStore::CloudDeletion cloud = tm.cloudSync().deletionsToKeep();
    const QPointer<HistoryExpiry> self(this);
    TaskManager* model = &tm;
    tm.performOnPrivateContext([self, model, createdBefore, keepNewest, cloud] {
        CopyStore& store = model->privateManagedObjectContext();
        const Outcome<QStringList> found = store.digestsBeyondLimits(createdBefore, keepNewest, batchSize);
        // Most of them are older than any loaded copy: the lists need not look
        // through their newer rows for them.
        const std::optional<qint64> newest =
            found && !found->isEmpty() ? store.newestCreatedOf(*found).value_or(std::nullopt) : std::nullopt;
        // A copy pinned since it was found stays.
        Outcome<QStringList> deleted = !found             ? found.failure()
                                       : found->isEmpty() ? QStringList()
                                                          : store.deleteUnpinnedCopies(*found, cloud);
        model->q0.addOperation([self, model, deleted = std::move(deleted), newest] {
            if (!deleted) {
                qCWarning(lcStore).noquote() << "failed to delete the expired copies: " + deleted.failure().message;
            } else if (!deleted->isEmpty()) {
                // Gone from the store whether or not a pass still waits for them.
                model->forgetDeleted(*deleted);
                model->history().remove(*deleted, newest);
            }
            if (self) {
                self->batchDeleted(deleted ? deleted->size() : 0);
            }
        });
    });
}

void HistoryExpiry::batchDeleted(qsizetype count)
{
    if (count == 0) {
        finish();
        return;
    }
    deleted_ += count;
    nextBatch();
}

void HistoryExpiry::finish()
{
    running_ = false;
    if (deleted_ > 0) {
        qCInfo(lcStore).noquote() << QString("%1 expired copies deleted").arg(deleted_);
    }
    emit passFinished(deleted_);
    if (passAsked_ && !stopped_) {
        passAsked_ = false;
        runPass();
    }
}
