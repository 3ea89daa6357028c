#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class TaskManager;

// Deletes the copies beyond the history's limits (the settings keepDays and
// maxCopies), with their files and thumbnails and, while sync is on, their
// cloud records, as any deletion does. A pass looks for them in the
// background and deletes them on the main thread a small batch at a time, one
// batch per turn of the event loop, so that the windows stay responsive. Main
// thread.
class HistoryExpiry : public QObject {
    Q_OBJECT
public:
    // Seconds since 1970; tests give a clock they move themselves.
    using Clock = std::function<qint64()>;

    // The copies one batch deletes, in one transaction of the main thread's
    // store connection; its commit, not its size, sets how long it takes.
    static constexpr int batchSize = 100;
    // How often a pass runs while an age limit is set.
    static constexpr int passIntervalMsecs = 3600 * 1000;

    explicit HistoryExpiry(TaskManager& tm, Clock clock = {}, QObject* parent = nullptr);

    // Runs a pass now, again every hour, and whenever a limit changes.
    void start();
    // A pass asked for while one runs follows it.
    void runPass();
    // For the quit: no batch runs any more.
    void stop();
    bool isRunning() const { return running_; }

signals:
    // A pass has ended, having deleted `deleted` copies (also when it stopped
    // early because the store failed).
    void passFinished(qint64 deleted);

private:
    void nextBatch();
    void deleteBatch(const QStringList& found);
    void finish();

    TaskManager& tm;
    Clock clock_;
    QTimer passTimer_;
    bool running_ = false;
    bool passAsked_ = false;
    bool stopped_ = false;
    qint64 deleted_ = 0;
};
