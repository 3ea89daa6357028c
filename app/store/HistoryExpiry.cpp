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
    // Finding them may walk much of a large store: on the writer's connection,
    // which the main thread's does not wait for.
    const QPointer<HistoryExpiry> self(this);
    TaskManager* model = &tm;
    tm.performOnPrivateContext([self, model, createdBefore, keepNewest] {
        Outcome<QStringList> found =
            model->privateManagedObjectContext().digestsBeyondLimits(createdBefore, keepNewest, batchSize);
        model->q0.addOperation([self, found = std::move(found)] {
            if (!self) {
                return;
            }
            if (!found) {
                qCWarning(lcStore).noquote() << "failed to find the expired copies: " + found.failure().message;
                self->finish();
                return;
            }
            self->deleteBatch(*found);
        });
    });
}

void HistoryExpiry::deleteBatch(const QStringList& found)
{
    // A copy pinned while the batch was looked for stays.
    QStringList digests;
    std::copy_if(found.cbegin(), found.cend(), std::back_inserter(digests),
                 [this](const QString& md5) { return !tm.history().isPinned(md5); });
    if (found.isEmpty() || (!digests.isEmpty() && !tm.deleteCopies(digests))) {
        finish();
        return;
    }
    deleted_ += digests.size();
    // The next batch after the events that waited meanwhile.
    QMetaObject::invokeMethod(this, &HistoryExpiry::nextBatch, Qt::QueuedConnection);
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
