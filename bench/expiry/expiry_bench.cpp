// History expiry benchmark: a store of 130,000 copies, 30,000 of them within the
// first load and 100,000 older, loaded as at start; then an age limit of one
// month expires the older ones. It measures how long the main thread is held at
// a time while the pass runs (the longest gap between the ticks of a 1 ms timer,
// less its millisecond), the pass's whole time and what it deleted.
//
//   expiry_bench [older copies]
//
// Runs on any platform; QT_QPA_PLATFORM=offscreen needs no display.

#include "support/FakePlatform.h"

#include "store/HistoryExpiry.h"
#include "store/TaskManager.h"
#include "support/Measure.h"
#include "support/SeedStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

namespace {
const char* kAppId = "app.quillo.Bench";
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int older = argc > 1 ? qMax(1, atoi(argv[1])) : 100000;
    QTemporaryDir home;
    useXdgFoldersIn(home);
    QGuiApplication::setDesktopFileName(kAppId);
    seedStore(home.path() + "/data/" + kAppId, 30000, older);

    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    TaskManager tm({&pasteboard, &workspace, &notifier, &alerts});
    tm.launch();
    tm.waitUntilIdle(60000);
    const qint64 before = tm.managedObjectContext().countAll().value_or(-1);

    HistoryExpiry expiry(tm);
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    bool finished = false;
    qint64 deleted = 0;
    QObject::connect(&expiry, &HistoryExpiry::passFinished, [&](qint64 count) {
        finished = true;
        deleted = count;
    });
    // The older copies are all more than 90 days old, the loaded ones less.
    tm.d.insert(tm.g.keepDays, qint64(90));
    QElapsedTimer pass;
    pass.start();
    sinceTick.start();
    ticks.start();
    expiry.start();
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const qint64 passMs = pass.elapsed();
    ticks.stop();
    tm.waitUntilIdle(60000);
    const qint64 after = tm.managedObjectContext().countAll().value_or(-1);
    std::printf("expiry pass over %lld copies (%s): %lld deleted in %lld ms, %lld left; longest main-thread hold "
                "%.1f ms (target <= 8 ms)\n",
                before, qgetenv("QT_QPA_PLATFORM").constData(), deleted, passMs, after,
                std::max(0.0, double(longestGapNs) / 1e6 - 1.0));
    return deleted == older && after == 30000 ? 0 : 1;
}
