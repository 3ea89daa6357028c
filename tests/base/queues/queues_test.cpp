/*
 * Checks OperationQueue and NotificationCenter: a one-thread queue runs in submission order, a
 * low-priority queue's threads run nicer, dependencies hold across queues with the main queue on
 * the main thread, queued deliveries to removed observers are dropped, and concurrent first calls
 * to Variables::shared() yield one instance. Every wait has a timeout of 5000, so a stuck queue
 * fails the test instead of hanging it.
 */
#include "base/NotificationCenter.h"
#include "base/OperationQueue.h"
#include "core/Variables.h"

#include <QMutex>
#include <QThread>
#include <QtConcurrent/QtConcurrent>
#include <QtTest>
#include <atomic>
#include <sys/resource.h>
#include <unistd.h>

class QueuesTest : public QObject {
    Q_OBJECT
private slots:
    void serialQueueKeepsOrderAndCounts()
    {
        OperationQueue serial("serial", OperationQueue::Kind::Background, 1);
        QMutex mutex;
        QList<int> order;
        std::atomic<bool> release{false};
        // Blocks the only thread until release is set, so the next five stay queued and the count
        // below sees all six at once.
        serial.addOperation([&] {
            while (!release) {
                QThread::msleep(1);
            }
        });
        for (int i = 0; i < 5; ++i) {
            // i is captured by value, so each operation records its own index.
            serial.addOperation([&, i] {
                QMutexLocker lock(&mutex);
                order.append(i);
            });
        }
        QCOMPARE(serial.operationCount(), 6);
        release = true;
        QVERIFY(serial.waitUntilAllOperationsAreFinished(5000));
        QCOMPARE(order, QList<int>({0, 1, 2, 3, 4}));
        QCOMPARE(serial.operationCount(), 0);
    }

    // Its threads yield to the others: a higher nice value than the program's.
    void aLowPriorityQueueRunsNicerThanTheProgram()
    {
        OperationQueue low("low", OperationQueue::Kind::LowPriority, 1);
        OperationQueue background("background", OperationQueue::Kind::Background, 1);
        std::atomic<int> lowNice = 0;
        std::atomic<int> backgroundNice = 0;
        // On Linux, getpriority with PRIO_PROCESS and a thread id reads that thread's nice value,
        // so each lambda records the niceness of its worker thread.
        low.addOperation([&] { lowNice = getpriority(PRIO_PROCESS, id_t(gettid())); });
        background.addOperation([&] { backgroundNice = getpriority(PRIO_PROCESS, id_t(gettid())); });
        QVERIFY(low.waitUntilAllOperationsAreFinished(5000));
        QVERIFY(background.waitUntilAllOperationsAreFinished(5000));
        const int programNice = getpriority(PRIO_PROCESS, id_t(gettid()));
        QCOMPARE(backgroundNice.load(), programNice);
        // Nice values top out at 19, so a program already at 19 cannot show a nicer thread.
        QVERIFY(lowNice > programNice || programNice == 19);
    }

    void dependenciesCrossQueuesAndTheMainQueueRunsOnTheMainThread()
    {
        OperationQueue main("main", OperationQueue::Kind::Main, 1);
        OperationQueue background("background", OperationQueue::Kind::Background, 4);
        QStringList events;
        QMutex mutex;
        const auto log = [&](const QString& event) {
            QMutexLocker lock(&mutex);
            events.append(event);
        };
        QThread* mainThread = QThread::currentThread();
        bool ranOnMain = false;
        auto first = Operation::create([&] {
            QThread::msleep(50);
            log("first");
        });
        auto second = Operation::create([&] {
            ranOnMain = QThread::currentThread() == mainThread;
            log("second");
        });
        auto third = Operation::create([&] { log("third"); });
        // The operations are queued in the order third, second, first, and first sleeps 50 ms, so
        // only the dependencies can produce the expected order first, second, third.
        second->addDependency(first);
        third->addDependency(second);
        background.addOperation(third);
        main.addOperation(second);
        background.addOperation(first);
        QVERIFY(background.waitUntilAllOperationsAreFinished(5000));
        QVERIFY(main.waitUntilAllOperationsAreFinished(5000));
        QCOMPARE(events, QStringList({"first", "second", "third"}));
        QVERIFY(ranOnMain);
    }

    void queuedDeliveryIsDroppedOnceTheObserverIsGone()
    {
        NotificationCenter center;
        OperationQueue main("main", OperationQueue::Kind::Main, 1);
        int direct = 0;
        int queued = 0;
        center.addObserver("name", [&](const Notification& note) { direct += note.object.toInt(); });
        const auto token = center.addObserver(
            "name", [&](const Notification&) { ++queued; }, &main);
        auto* context = new QObject;
        center.addObserver(
            "name", [&](const Notification&) { ++queued; }, &main, context);
        center.post("name", 2);
        // The observer without a queue runs inside post, so its count is already 2.
        QCOMPARE(direct, 2);
        // Both queued deliveries are still pending here; removing one observer by its token and
        // deleting the other's context must drop them before the main queue runs, leaving queued
        // at 0 and only the direct observer registered.
        center.removeObserver(token);
        delete context;
        QVERIFY(main.waitUntilAllOperationsAreFinished(5000));
        QCOMPARE(queued, 0);
        QCOMPARE(center.observerCount("name"), 1);
    }

    void variablesAreOneInstanceUnderConcurrentFirstUse()
    {
        // Eight calls on the global thread pool race to be the first to reach shared().
        QList<const Variables*> seen =
            QtConcurrent::blockingMapped(QList<int>{0, 1, 2, 3, 4, 5, 6, 7}, [](int) { return &Variables::shared(); });
        for (const Variables* instance : seen) {
            QCOMPARE(instance, seen.first());
        }
        const Variables& g = Variables::shared();
        // Each label is seven characters long, padded with trailing blanks.
        QVERIFY(g.shareCopy.endsWith("Copy   "));
        QVERIFY(g.shareShare.endsWith("Share  "));
        QVERIFY(g.shareDelete.endsWith("Delete "));
        QVERIFY(g.generalFilters.contains("com.agilebits.onepassword"));
    }
};

QTEST_MAIN(QueuesTest)
#include "queues_test.moc"
