// Main-window benchmark: the time from the start of launching, with 30,000 copies
// of the last three months in the store, to the main window painted with its
// list, every row on screen whole (its content, length and date); how many times
// the list was painted until then, and whether its first paint was already
// whole. Then one search word typed into the window: the time until the list
// has been painted for the result, and how many paints that took. Each run is a
// fresh process, as a real start is.
//
//   window_bench            runs five starts and prints each and their median
//   window_bench --measure  (internal) measures one start in this process
//
// It runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (with
// QT_QPA_PLATFORM=xcb on a display it includes what the X server adds).

#include "support/FakePlatform.h"

#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "support/Measure.h"
#include "support/SeedStore.h"
#include "windows/CopyListModel.h"
#include "windows/CopyTableView.h"
#include "windows/CopyViewController.h"
#include "windows/CopyWindowController.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {
const char* kAppId = "app.quillo.Bench";
const int kCopies = 30000;
const int kRuns = 5;

// Counts the paints of the list's viewport and notes when the last one began.
class PaintWatch : public QObject {
public:
    QWidget* viewport = nullptr;
    int paints = 0;
    qint64 lastPaint = 0;
    QElapsedTimer* clock = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched == viewport) {
            ++paints;
            lastPaint = clock->nsecsElapsed();
        }
        return false;
    }
};

// Whether every row on screen has been painted whole: its cell exists and
// holds its texts.
bool rowsWhole(CopyTableView& table)
{
    const IndexRange shown = table.visibleRows();
    for (int row = shown.location; row < shown.location + shown.length; ++row) {
        const CopyRef copy = table.model()->index(row, 0).data(CopyListModel::CopyRole).value<CopyRef>();
        const CopyTableCellView* cell = table.cells.existingCell(copy.get());
        if (!cell || cell->copyContentText.isEmpty() || cell->copyLengthText.isEmpty()
            || cell->copyDateText.isEmpty()) {
            return false;
        }
    }
    return shown.length > 0;
}

// Handles events until no paint has come for `quietMs`; answers when the last
// paint began.
qint64 settle(const PaintWatch& watch, const QElapsedTimer& timer, int quietMs)
{
    qint64 seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (watch.paints != seen) {
            seen = watch.paints;
            quiet.restart();
        }
    }
    return watch.lastPaint;
}

int measure()
{
    QGuiApplication::setDesktopFileName(kAppId);
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    TaskManager tm({&pasteboard, &workspace, &notifier, &alerts});
    AppDelegate delegate(tm);
    PaintWatch watch;
    QElapsedTimer timer;
    watch.clock = &timer;
    qApp->installEventFilter(&watch);

    timer.start();
    delegate.applicationDidFinishLaunching();
    const qint64 launched = timer.nsecsElapsed();
    auto* list = delegate.copyWindow() ? delegate.copyWindow()->findChild<CopyViewController*>() : nullptr;
    if (!list) {
        return 1;
    }
    CopyTableView& table = *list->copyTableView;
    watch.viewport = table.viewport();
    qint64 shown = 0;
    qint64 whole = 0;
    int paintsUntilWhole = 0;
    bool firstPaintWhole = false;
    int checkedPaints = 0;
    while (!whole && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!shown && delegate.copyWindow()->isVisible()) {
            shown = timer.nsecsElapsed();
        }
        if (watch.paints > checkedPaints) {
            // Looked at once the paint is done: what it drew is what the cells hold.
            checkedPaints = watch.paints;
            if (rowsWhole(table)) {
                whole = watch.lastPaint;
                paintsUntilWhole = watch.paints;
                firstPaintWhole = watch.paints == 1;
            }
        }
    }
    settle(watch, timer, 300);

    // One word typed into the search field; the list is painted for the result.
    const int paintsBefore = watch.paints;
    QTest::keyClicks(list->copyTokenField, "99");
    const qint64 searched = timer.nsecsElapsed();
    QTest::keyClick(list->copyTokenField, Qt::Key_Return);
    const qint64 lastSearchPaint = settle(watch, timer, 300);
    const int searchPaints = watch.paints - paintsBefore;

    std::printf("%.1f %.1f %.1f %d %d %d %.1f %d\n", double(launched) / 1e6, double(shown) / 1e6, double(whole) / 1e6,
                paintsUntilWhole, firstPaintWhole ? 1 : 0, int(tm.boards.size()),
                double(lastSearchPaint - searched) / 1e6, searchPaints);
    return whole ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (app.arguments().contains("--measure")) {
        return measure();
    }
    QTemporaryDir home;
    seedStore(home.path() + "/data/" + kAppId, kCopies, 0);
    std::printf("main window with %d copies in the store (%s platform), target < 300 ms to painted whole\n", kCopies,
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%4s %10s %9s %10s %7s %12s %7s %10s %9s\n", "run", "launch ms", "shown ms", "whole ms", "paints",
                "first whole", "loaded", "search ms", "paints");
    QList<double> totals;
    QList<double> searches;
    for (int run = 1; run <= kRuns; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CACHE_HOME", home.path() + "/cache");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        child.setProcessEnvironment(env);
        child.start(app.applicationFilePath(), {"--measure"});
        child.waitForFinished(120000);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (child.exitCode() != 0 || fields.size() < 8) {
            std::printf("%4d failed\n", run);
            continue;
        }
        totals.append(fields[2].toDouble());
        searches.append(fields[6].toDouble());
        std::printf("%4d %10s %9s %10s %7s %12s %7s %10s %9s\n", run, fields[0].constData(), fields[1].constData(),
                    fields[2].constData(), fields[3].constData(), fields[4] == "1" ? "yes" : "no",
                    fields[5].constData(), fields[6].constData(), fields[7].constData());
    }
    std::printf("median painted whole: %.1f ms, median search until painted: %.1f ms\n", median(totals),
                median(searches));
    return totals.isEmpty() ? 1 : 0;
}
