#pragma once

#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

class QObject;
class QThreadPool;

// How urgent background work is; decides the thread priority it runs at.
enum class QualityOfService { UserInitiated, Utility, Background };

// One unit of work for an OperationQueue. It runs once all operations it depends
// on have finished, whichever queues those belong to.
class Operation {
public:
    static std::shared_ptr<Operation> create(std::function<void()> work,
                                             QualityOfService qos = QualityOfService::Utility);

    void addDependency(const std::shared_ptr<Operation>& other);
    bool isFinished() const;

private:
    friend class OperationQueue;
    struct State;
    std::shared_ptr<State> state_;
};

using OperationRef = std::shared_ptr<Operation>;

// A queue of operations: the main queue runs them one at a time on the main thread
// (through its event loop); the others run them on their own worker threads, at
// most `maxConcurrentOperationCount` at a time. Every queue can tell how many
// operations it holds, queued or running.
class OperationQueue {
public:
    // LowPriority: a background queue whose threads yield the processor to the
    // program's other threads, for long work that nothing waits for at once.
    enum class Kind { Main, Background, LowPriority };

    OperationQueue(QString name, Kind kind, int maxConcurrentOperationCount);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    OperationRef addOperation(std::function<void()> work, QualityOfService qos = QualityOfService::Utility);
    void addOperation(const OperationRef& operation);
    void addOperations(const QList<OperationRef>& operations);
    // A main queue's work asked for on the main thread runs at once; anywhere
    // else it is added.
    void runSoon(std::function<void()> work);

    int operationCount() const;
    const QString& name() const { return name_; }

    // Called each time the queue goes from holding nothing to holding work, on
    // the thread that added the work. Set it before the queue is used.
    void setBecameBusy(std::function<void()> observer) { becameBusy_ = std::move(observer); }

    // Waits until the queue holds no operation, at most `msecs` milliseconds; on the
    // main thread it keeps handling events meanwhile. Answers whether it drained.
    bool waitUntilAllOperationsAreFinished(int msecs);

private:
    friend struct Operation::State;
    void enqueueReady(const std::shared_ptr<Operation::State>& state);
    void dispatch();
    void run(const std::shared_ptr<Operation::State>& state);

    QString name_;
    Kind kind_;
    int maxConcurrent_;
    QThreadPool* pool_ = nullptr;
    std::unique_ptr<QObject> mainThreadRunner_; // a main queue's operations run in its events
    std::deque<std::shared_ptr<Operation::State>> ready_;
    int running_ = 0;
    int count_ = 0;
    std::function<void()> becameBusy_;
};
