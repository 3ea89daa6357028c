/*
 * Runs operations either on the main thread's event loop or on a thread pool owned by the queue.
 * One global mutex guards every queue's counters and every operation's dependency state.
 * addOperations claims each operation for the queue, counts it, and puts it on the ready deque
 * when no dependency is unfinished. dispatch then starts ready operations up to the concurrency
 * limit, outside the lock, as PoolJob or MainThreadJob. When a job runs, run() calls the work,
 * marks it finished, and moves dependents whose last dependency just finished onto their own
 * queue's ready deque, then dispatches each queue involved; add dependencies before adding an
 * operation, since readiness is decided when it joins a queue.
 */
#include "base/OperationQueue.h"

#include "base/HandOff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutex>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
// One lock for all queues: dependencies link operations across queues, and the
// bookkeeping under it is tiny.
QMutex& queuesMutex()
{
    // A function-local static is built once, safely across threads, on first use, so the lock
    // exists before any queue does.
    static QMutex mutex;
    return mutex;
}

// QThreadPool starts higher numbers first among jobs still waiting in one pool; it does not
// reorder running jobs, and an unlisted value falls back to Utility's 1.
int poolPriority(QualityOfService qos)
{
    switch (qos) {
    case QualityOfService::UserInitiated:
        return 2;
    case QualityOfService::Utility:
        return 1;
    case QualityOfService::Background:
        return 0;
    }
    return 1;
}

// An operation on its way to a worker thread through the pool's queue. It is
// marked as handed off once made, and taken before anything of it is read.
class PoolJob final : public QRunnable {
public:
    PoolJob(std::function<void()> run, bool lowPriority) : run_(std::move(run)), lowPriority_(lowPriority) {}
    void run() override
    {
        // Taken first, pairing with the HandOff::releaseTo in dispatch(), so every read below is
        // ordered after what the posting thread wrote.
        HandOff::acquireFrom(this);
        if (lowPriority_) {
            // Linux gives each thread its own nice value. Qt's thread priorities
            // do nothing under the default scheduler, and its idle one could
            // starve the work on a busy machine.
            (void)setpriority(PRIO_PROCESS, id_t(gettid()), kLowPriorityNice);
        }
        // The nice value stays on the pool thread for later jobs, which is consistent because a
        // pool belongs to one queue and every job of a LowPriority queue lowers it the same way.
        run_();
    }

private:
    static constexpr int kLowPriorityNice = 10;
    std::function<void()> run_;
    bool lowPriority_;
};

// The same for the main queue, through the main thread's event queue.
class MainThreadJob final : public QEvent {
public:
    explicit MainThreadJob(std::function<void()> run) : QEvent(type()), run_(std::move(run)) {}
    static Type type()
    {
        // registerEventType runs once per process; every MainThreadJob shares the type that
        // event() checks.
        static const int registered = registerEventType();
        return Type(registered);
    }
    void run() { run_(); }

private:
    std::function<void()> run_;
};

class MainThreadRunner final : public QObject {
public:
    bool event(QEvent* event) override
    {
        HandOff::acquireFrom(event);
        // Events that are not jobs are left to QObject's own handling.
        if (event->type() != MainThreadJob::type()) {
            return QObject::event(event);
        }
        // Qt deletes a posted event after event() returns, which also destroys run_ and what it
        // captured.
        static_cast<MainThreadJob*>(event)->run();
        return true;
    }
};
} // namespace

// Shared by the Operation handle, the queue's deques and each dependency's dependents list; every
// field is read and written under queuesMutex(). queue stays null until the operation joins a
// queue, and finished is set only after the work returns.
struct Operation::State {
    std::function<void()> work;
    QualityOfService qos = QualityOfService::Utility;
    int unfinishedDependencies = 0;
    std::vector<std::shared_ptr<State>> dependents;
    OperationQueue* queue = nullptr;
    bool finished = false;
};

OperationRef Operation::create(std::function<void()> work, QualityOfService qos)
{
    auto operation = std::make_shared<Operation>();
    operation->state_ = std::make_shared<State>();
    operation->state_->work = std::move(work);
    operation->state_->qos = qos;
    return operation;
}

// Example: A depends on B and C, so its count is 2; B finishing makes it 1, and C finishing makes
// it 0 and puts A on its queue's ready deque.
void Operation::addDependency(const OperationRef& other)
{
    QMutexLocker lock(&queuesMutex());
    // A finished operation has already walked its dependents in run() and would never decrement
    // this count, so it is not counted.
    if (other->state_->finished) {
        return;
    }
    other->state_->dependents.push_back(state_);
    ++state_->unfinishedDependencies;
}

bool Operation::isFinished() const
{
    QMutexLocker lock(&queuesMutex());
    return state_->finished;
}

// A count of 0 or less becomes 1, so a queue can always run something.
OperationQueue::OperationQueue(QString name, Kind kind, int maxConcurrentOperationCount)
    : name_(std::move(name)), kind_(kind), maxConcurrent_(qMax(1, maxConcurrentOperationCount))
{
    if (kind_ == Kind::Main) {
        maxConcurrent_ = 1;
        mainThreadRunner_ = std::make_unique<MainThreadRunner>();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // Moving the runner to the application's thread makes its posted events run there;
            // without an application instance it stays on the constructing thread.
            mainThreadRunner_->moveToThread(app->thread());
        }
    } else {
        pool_ = new QThreadPool;
        pool_->setMaxThreadCount(maxConcurrent_);
        pool_->setObjectName(name_);
    }
}

OperationQueue::~OperationQueue()
{
    // Waits at most five seconds; deleting the pool then waits for any job still running in it.
    waitUntilAllOperationsAreFinished(5000);
    delete pool_;
}

// The returned handle lets a caller make other operations depend on this one or ask whether it
// finished.
OperationRef OperationQueue::addOperation(std::function<void()> work, QualityOfService qos)
{
    auto operation = Operation::create(std::move(work), qos);
    addOperation(operation);
    return operation;
}

void OperationQueue::addOperation(const OperationRef& operation)
{
    addOperations({operation});
}

void OperationQueue::addOperations(const QList<OperationRef>& operations)
{
    bool becameBusy = false;
    {
        QMutexLocker lock(&queuesMutex());
        // becameBusy is decided under the lock but its observer is called after the lock is
        // released, so the observer may add work or read counts. Example: an empty queue given two
        // operations goes from 0 to 2 and reports once; adding more while it holds work reports
        // nothing.
        const bool wasEmpty = count_ == 0;
        for (const OperationRef& operation : operations) {
            const auto& state = operation->state_;
            if (state->queue || state->finished) {
                continue; // an operation runs once, on one queue
            }
            state->queue = this;
            ++count_;
            // Operations still waiting are counted but not ready; the run() of their last
            // dependency pushes them.
            if (state->unfinishedDependencies == 0) {
                ready_.push_back(state);
            }
        }
        becameBusy = wasEmpty && count_ > 0;
    }
    if (becameBusy && becameBusy_) {
        becameBusy_();
    }
    dispatch();
}

void OperationQueue::dispatch()
{
    std::vector<std::shared_ptr<Operation::State>> toStart;
    {
        QMutexLocker lock(&queuesMutex());
        // Example: a limit of 2 with 1 running and 3 ready starts one and leaves two ready.
        while (running_ < maxConcurrent_ && !ready_.empty()) {
            toStart.push_back(ready_.front());
            ready_.pop_front();
            ++running_;
        }
    }
    // Qt's queues do not show the sanitizer that the job, what its work
    // captured and all this thread wrote before are written before it runs.
    for (const auto& state : toStart) {
        if (kind_ == Kind::Main) {
            // The job captures the queue pointer, so the queue must outlive every job it has
            // started.
            auto* job = new MainThreadJob([this, state] { run(state); });
            HandOff::releaseTo(job);
            QCoreApplication::postEvent(mainThreadRunner_.get(), job);
        } else {
            auto* job = new PoolJob([this, state] { run(state); }, kind_ == Kind::LowPriority);
            HandOff::releaseTo(job);
            // The priority only orders this job among those waiting in this pool.
            pool_->start(job, poolPriority(state->qos));
        }
    }
}

void OperationQueue::run(const std::shared_ptr<Operation::State>& state)
{
    // The work runs without the lock, so it may add operations or dependencies itself.
    state->work();
    state->work = nullptr; // release what the work captured

    // This queue always dispatches again because a running slot has freed up; a dependent's queue
    // may be another one, or this one a second time, which is harmless because dispatch() checks
    // everything under the lock.
    std::vector<OperationQueue*> wakeUp{this};
    {
        QMutexLocker lock(&queuesMutex());
        state->finished = true;
        --running_;
        --count_;
        for (const auto& dependent : state->dependents) {
            // A dependent not yet on any queue has a null queue; when it is added, addOperations
            // sees a count of 0 and makes it ready then.
            if (--dependent->unfinishedDependencies == 0 && dependent->queue) {
                dependent->queue->ready_.push_back(dependent);
                wakeUp.push_back(dependent->queue);
            }
        }
        // Clearing drops the strong references to dependents; later addDependency calls see
        // finished and skip this operation.
        state->dependents.clear();
    }
    for (OperationQueue* queue : wakeUp) {
        queue->dispatch();
    }
}

void OperationQueue::runSoon(std::function<void()> work)
{
    // Running at once skips the queue entirely: the work is not counted and runs ahead of
    // operations already queued.
    if (kind_ == Kind::Main && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        work();
    } else {
        addOperation(std::move(work));
    }
}

int OperationQueue::operationCount() const
{
    QMutexLocker lock(&queuesMutex());
    return count_;
}

bool OperationQueue::waitUntilAllOperationsAreFinished(int msecs)
{
    // A negative msecs gives a deadline that never expires.
    const QDeadlineTimer deadline(msecs);
    const bool onMainThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (operationCount() > 0) {
        if (deadline.hasExpired()) {
            return false;
        }
        if (onMainThread) {
            // Handling events here lets main-queue jobs run; without it, waiting on the main
            // thread for the main queue could never drain.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } else {
            QThread::msleep(2);
        }
    }
    return true;
}
