// Start-up benchmarks, each start a fresh process.
//
//   startup_bench          launch() until the list shows its first rows and
//                          until it holds the whole first load, and how much
//                          resident memory the loaded copies cost, for a store
//                          holding 30,000 copies of the last three months and a
//                          growing number of older ones, up to 1,000,000 copies
//                          over five years (offscreen)
//   startup_bench window [starts]
//                          from starting the program to its main window painted
//                          with every row on screen whole, with 10,000 and 30,000
//                          copies of the last three months and with 30,000 of them
//                          among 300,000 and among 1,000,000 over five years in
//                          the store; five starts each unless given, and when
//                          the rest of the first load followed. Offscreen unless
//                          QT_QPA_PLATFORM says otherwise
//                          (QT_QPA_PLATFORM=xcb on a display adds the X server).
//   startup_bench --measure, --measure-window
//                          (internal) measures one start in this process

#include "store/TaskManager.h"
#include "support/Measure.h"
#include "support/MeasuredWindow.h"
#include "support/SeedStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

namespace {
const char* kAppId = "app.quillo.Bench";

qint64 residentKilobytes()
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

int measureLaunch()
{
    QGuiApplication::setDesktopFileName(kAppId);
    TaskManager tm({});
    qint64 firstRowsNs = 0;
    qint64 allRowsNs = 0;
    QElapsedTimer timer;
    QObject::connect(&tm.history(), &CopyHistory::modelReset, [&] {
        if (firstRowsNs == 0) {
            firstRowsNs = timer.nsecsElapsed();
        }
    });
    const auto noteChange = [&] { allRowsNs = timer.nsecsElapsed(); };
    QObject::connect(&tm.history(), &QAbstractItemModel::rowsInserted, noteChange);
    QObject::connect(&tm.history(), &QAbstractItemModel::modelReset, noteChange);
    const qint64 before = residentKilobytes();
    timer.start();
    tm.launch();
    tm.waitUntilIdle(60000);
    std::printf("%.1f %.1f %lld %lld %d\n", double(firstRowsNs) / 1e6, double(allRowsNs) / 1e6,
                residentKilobytes() - before, residentKilobytes(), int(tm.history().rowCount()));
    return firstRowsNs > 0 ? 0 : 1;
}

// Prints when the rows were whole, on the clock the parent started the child by.
int measureWindow()
{
    QGuiApplication::setDesktopFileName(kAppId);
    MeasuredWindow window;
    if (!window.start()) {
        return 1;
    }
    const int firstRows = int(window.tm.history().rowCount());
    const qint64 firstLoad = window.waitForFirstLoad();
    std::printf("%lld %.1f %.1f %d %.1f %d\n", window.wholeOnSteadyClock(), double(window.launched) / 1e6,
                double(window.whole) / 1e6, firstRows, double(firstLoad) / 1e6, int(window.tm.history().rowCount()));
    return 0;
}

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Configuration {
    const char* name;
    int recent;
    int older;
    qint64 olderSpacing = 60;
};

// Runs this program with `argument` in a child whose XDG folders are in `home`;
// answers the fields of the last line it printed (none when it failed).
QList<QByteArray> runChild(const QString& home, const QString& argument, const QString& platform)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("QT_QPA_PLATFORM", platform);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {argument});
    child.waitForFinished(120000);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        return {};
    }
    return child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
}

int launchTable()
{
    const Configuration configurations[] = {
        {"empty store", 0, 0},
        {"30,000 recent", 30000, 0},
        {"30,000 recent + 50,000 older", 30000, 50000},
        {"30,000 recent + 200,000 older", 30000, 200000},
        {"30,000 of 1,000,000 (five years)", 30000, 970000, fiveYearsSpacing(970000)},
    };
    std::printf("%-32s %14s %12s %14s %10s %8s\n", "store", "first rows ms", "all rows ms", "RSS delta KB", "RSS KB",
                "loaded");
    for (const Configuration& configuration : configurations) {
        QTemporaryDir home;
        seedStore(home.path() + "/data/" + kAppId, configuration.recent, configuration.older, 0,
                  configuration.olderSpacing);
        for (int run = 0; run < 3; ++run) {
            const QList<QByteArray> fields = runChild(home.path(), "--measure", "offscreen");
            if (fields.size() < 5) {
                std::printf("%-32s failed\n", configuration.name);
                continue;
            }
            std::printf("%-32s %14s %12s %14s %10s %8s\n", configuration.name, fields[0].constData(),
                        fields[1].constData(), fields[2].constData(), fields[3].constData(), fields[4].constData());
        }
    }
    return 0;
}

int windowTable(int starts)
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const Configuration configurations[] = {
        {"10,000", 10000, 0},
        {"30,000", 30000, 0},
        {"30,000 of 300,000", 30000, 270000},
        {"30,000 of 1,000,000", 30000, 970000, fiveYearsSpacing(970000)},
    };
    std::printf("start until the main window's rows are painted whole (%s platform), %d starts each\n",
                qPrintable(platform), starts);
    std::printf("%-20s %4s %13s %11s %13s %8s %13s %8s\n", "copies", "run", "from exec ms", "launch ms",
                "in process ms", "rows", "all rows ms", "loaded");
    bool failed = false;
    for (const Configuration& configuration : configurations) {
        QTemporaryDir home;
        seedStore(home.path() + "/data/" + kAppId, configuration.recent, configuration.older, 0,
                  configuration.olderSpacing);
        QList<double> fromExec;
        for (int run = 1; run <= starts; ++run) {
            const qint64 started = steadyNanoseconds();
            const QList<QByteArray> fields = runChild(home.path(), "--measure-window", platform);
            if (fields.size() < 6) {
                std::printf("%-20s %4d failed\n", configuration.name, run);
                failed = true;
                continue;
            }
            fromExec.append(double(fields[0].toLongLong() - started) / 1e6);
            std::printf("%-20s %4d %13.1f %11s %13s %8s %13s %8s\n", configuration.name, run, fromExec.last(),
                        fields[1].constData(), fields[2].constData(), fields[3].constData(), fields[4].constData(),
                        fields[5].constData());
        }
        std::printf("%-20s median from exec: %.1f ms\n", configuration.name, median(fromExec));
    }
    return failed ? 1 : 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // Only the window starts may run on a display.
    const bool window = argc > 1 && (QByteArray(argv[1]) == "window" || QByteArray(argv[1]) == "--measure-window");
    if (!window || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.contains("--measure")) {
        return measureLaunch();
    }
    if (arguments.contains("--measure-window")) {
        return measureWindow();
    }
    if (arguments.value(1) == "window") {
        return windowTable(qMax(1, arguments.value(2, "5").toInt()));
    }
    return launchTable();
}
