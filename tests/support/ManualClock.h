#pragma once

#include "sync/CloudSync.h"

#include <QDateTime>
#include <QMutex>
#include <atomic>

// Time for the sync engine that moves only when the test says so. Work asked
// for "after N seconds" runs on the main thread when the test moves past it.
class ManualClock {
public:
    CloudClock clock()
    {
        return {[this] { return nowMsecs.load(); },
                [this](qint64 msecs, std::function<void()> work) {
                    QMutexLocker lock(&mutex_);
                    pending_.append({nowMsecs + msecs, std::move(work)});
                }};
    }

    // Moves time on and runs what fell due, earliest first.
    void advance(qint64 seconds)
    {
        nowMsecs += seconds * 1000;
        while (true) {
            std::function<void()> work;
            {
                QMutexLocker lock(&mutex_);
                auto due = std::min_element(pending_.begin(), pending_.end(),
                                            [](const Pending& a, const Pending& b) { return a.at < b.at; });
                if (due == pending_.end() || due->at > nowMsecs) {
                    return;
                }
                work = std::move(due->work);
                pending_.erase(due);
            }
            work();
        }
    }

    // How much work waits for its time.
    qsizetype waiting()
    {
        QMutexLocker lock(&mutex_);
        return pending_.size();
    }

    std::atomic<qint64> nowMsecs{QDateTime::currentMSecsSinceEpoch()};

private:
    struct Pending {
        qint64 at;
        std::function<void()> work;
    };
    QMutex mutex_;
    QList<Pending> pending_;
};
