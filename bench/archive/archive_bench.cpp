// Archive pane benchmark: with 30,000 copies loaded, spread over the months of
// the first load, the time until the archive table is painted after opening the
// tab, after choosing another month and after a search. Then 30,000 more copies
// in one older month, all selected and deleted (Ctrl+A, Delete) with the main
// window open: the main thread's time from the deletion until the table is painted
// and the work the deletion queued for the main thread is done.
//
// With `older`, the store also holds that many copies spread over the five
// years before the first load (970000: a store of 1,000,000 copies): every
// month is then chosen once, each until its table is painted, and single
// copies are deleted, timing the deletion on the main thread and the work it
// leaves in the background (the log's checkpoint, the cache folder).
//
//   archive_bench [rounds] [older]
//
// Runs on any platform; QT_QPA_PLATFORM=offscreen needs no display.

#include "support/FakePlatform.h"

#include "preferences/PreferencesArchiveViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "store/TaskManager.h"
#include "support/Measure.h"
#include "support/SeedStore.h"
#include "windows/CopyWindowController.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <time.h>

namespace {
const char* kAppId = "app.quillo.Bench";
const int kCopies = 30000;

// Notes when the archive table's rows are painted.
class Watch : public QObject {
public:
    explicit Watch(QWidget* viewport) : viewport_(viewport) {}
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == viewport_ && event->type() == QEvent::Paint) {
            painted = true;
        }
        return false;
    }

private:
    QWidget* viewport_;
};

// The CPU time this thread has used, in milliseconds: on a busy machine it tells
// the work from the waiting.
double mainThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Milliseconds from `step` to the next paint of the table.
double timeToPaint(Watch& watch, const std::function<void()>& step)
{
    QCoreApplication::processEvents();
    watch.painted = false;
    QElapsedTimer clock;
    clock.start();
    step();
    while (!watch.painted && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return watch.painted ? double(clock.nsecsElapsed()) / 1e6 : -1;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    const int older = argc > 2 ? qMax(0, atoi(argv[2])) : 0;
    QTemporaryDir home;
    useXdgFoldersIn(home);
    QGuiApplication::setDesktopFileName(kAppId);
    seedStore(home.path() + "/data/" + kAppId, kCopies, older, 0, fiveYearsSpacing(older));

    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    TaskManager tm({&pasteboard, &workspace, &notifier, &alerts});
    tm.launch();
    tm.waitUntilIdle(30000);

    PreferencesWindowController window(tm);
    window.resize(700, 500);
    PreferencesViewController* tabs = window.viewController();
    PreferencesArchiveViewController* pane = tabs->archive();
    Watch watch(pane->archiveTableView->viewport());
    app.installEventFilter(&watch);
    window.show();
    QCoreApplication::processEvents();

    const int archiveTab = tabs->indexOfTab("archive");
    const int generalTab = tabs->indexOfTab("general");
    std::printf("archive pane with %d copies in the history, %d months offered (%s), target < 50 ms\n",
                int(tm.history().rowCount()), int(pane->archiveMonthMenu->actions().size()),
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%6s %10s %10s %10s %8s\n", "round", "open ms", "month ms", "search ms", "rows");
    QList<double> opens, months, searches;
    for (int round = 1; round <= rounds; ++round) {
        tabs->setCurrentIndex(generalTab);
        const double open = timeToPaint(watch, [&] { tabs->setCurrentIndex(archiveTab); });
        const QList<QAction*> items = pane->archiveMonthMenu->actions();
        const double month = timeToPaint(watch, [&] { pane->chooseByMonth(items.at(round % items.size())); });
        const double search = timeToPaint(watch, [&] {
            pane->archiveSearchField->setText(QString("number, %1").arg(round));
            emit pane->archiveSearchField->editingFinished();
        });
        std::printf("%6d %10.1f %10.1f %10.1f %8d\n", round, open, month, search, int(pane->archives.size()));
        opens.append(open);
        months.append(month);
        searches.append(search);
        pane->archiveSearchField->clear();
    }
    std::printf("median: open %.1f ms, month %.1f ms, search %.1f ms\n", median(opens), median(months),
                median(searches));

    if (older > 0) {
        // Every month once, from the store when it is older than the first load.
        QList<double> chosen;
        int largest = 0;
        for (const QAction* item : pane->archiveMonthMenu->actions()) {
            chosen.append(timeToPaint(watch, [&] { pane->chooseByMonth(item); }));
            largest = std::max(largest, int(pane->archives.size()));
        }
        std::printf("%d months of a store of %lld copies, each chosen once until painted: median %.1f ms, worst "
                    "%.1f ms (largest month %d rows); target < 50 ms\n",
                    int(chosen.size()), tm.managedObjectContext().countAll().value_or(-1), median(chosen),
                    *std::max_element(chosen.cbegin(), chosen.cend()), largest);

        // One copy at a time: as the Delete key deletes it (the main thread's
        // part; the checkpoint follows on the writer), then the store's deletion
        // and the checkpoint after it, each timed alone.
        QList<double> onMain, storeDeletion, checkpoint;
        const int singles = std::min(rounds, int(pane->archives.size()) / 2);
        for (int round = 0; round < singles; ++round) {
            QElapsedTimer clock;
            clock.start();
            tm.deleteCopies({pane->archives.at(2 * round)->md5});
            onMain.append(double(clock.nsecsElapsed()) / 1e6);
            tm.waitUntilIdle(60000);
            clock.restart();
            (void)tm.managedObjectContext().deleteCopies({pane->archives.at(2 * round + 1)->md5});
            storeDeletion.append(double(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            (void)tm.privateManagedObjectContext().checkpoint();
            checkpoint.append(double(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("deleting one copy, medians of %d: %.2f ms on the main thread as the Delete key does; the "
                    "store's deletion %.2f ms, its checkpoint %.2f ms (target: the checkpoint adds < 5 ms)\n",
                    singles, median(onMain), median(storeDeletion), median(checkpoint));
    }

    // A month of 30,000 copies, older than the first load's, stored and loaded
    // as the newest of the archive would be.
    const QDate today = QDate::currentDate();
    const QDate monthDay = QDate(today.year(), today.month(), 1).addMonths(-5);
    const qint64 monthEnd = QDateTime(monthDay.addMonths(1), QTime(0, 0)).toSecsSinceEpoch() - 1;
    QList<Copy> month;
    for (int i = 0; i < kCopies; ++i) {
        month.append(Copy{QString("an old copy, number %1").arg(i), monthEnd - i * 60, QString(),
                          QString("f%1").arg(i, 31, 16, QChar('0')), QString()});
    }
    if (const Outcome<QStringList> stored = tm.managedObjectContext().insertCopies(month); !stored) {
        std::fprintf(stderr, "cannot store the month: %s\n", qPrintable(stored.failure().message));
        return 1;
    }
    QList<CopyRef> loaded = tm.history().copies();
    for (const Copy& copy : std::as_const(month)) {
        loaded.append(std::make_shared<Copy>(copy));
    }
    tm.history().load(loaded);
    CopyWindowController mainWindow(tm);
    mainWindow.show();
    pane->menuNeedsUpdate();
    const QList<QAction*> items = pane->archiveMonthMenu->actions();
    const QString title = TaskManager::monthKey(monthEnd);
    for (QAction* item : items) {
        if (item->data().toString() == title) {
            pane->chooseByMonth(item);
        }
    }
    QTableView* table = pane->archiveTableView;
    table->setFocus();
    table->selectAll();
    const int selected = int(pane->selected.size());
    const qsizetype before = tm.history().rowCount();
    QCoreApplication::processEvents();
    watch.painted = false;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = mainThreadCpuMs();
    pane->deleteAction->trigger(); // what Delete does in the list
    while ((!watch.painted || tm.q0.operationCount() > 0) && clock.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double deleted = double(clock.nsecsElapsed()) / 1e6;
    const double cpu = mainThreadCpuMs() - cpuBefore;
    std::printf(
        "deleting %d selected rows of %s: %.1f ms until painted (%.1f ms of main-thread CPU), %d rows then shown "
        "(the next month once the month is emptied), history %d -> %d; target well under 1000 ms\n",
        selected, qPrintable(title), deleted, cpu, int(pane->archives.size()), int(before),
        int(tm.history().rowCount()));
    return 0;
}
