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

#include "support/Measure.h"
#include "support/MeasuredWindow.h"
#include "support/SeedStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {
const char* kAppId = "app.quillo.Bench";
const int kCopies = 30000;
const int kRuns = 5;

int measure()
{
    QGuiApplication::setDesktopFileName(kAppId);
    MeasuredWindow window;
    if (!window.start()) {
        return 1;
    }
    window.settle(300);

    // One word typed into the search field; the list is painted for the result.
    const int paintsBefore = window.paints();
    QTest::keyClicks(window.list->copyTokenField, "99");
    const qint64 searched = window.now();
    QTest::keyClick(window.list->copyTokenField, Qt::Key_Return);
    const qint64 lastSearchPaint = window.settle(300);
    const int searchPaints = window.paints() - paintsBefore;

    std::printf("%.1f %.1f %.1f %d %d %d %.1f %d\n", double(window.launched) / 1e6, double(window.shown) / 1e6,
                double(window.whole) / 1e6, window.paintsUntilWhole, window.firstPaintWhole ? 1 : 0,
                int(window.tm.history().rowCount()), double(lastSearchPaint - searched) / 1e6, searchPaints);
    return 0;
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
