// Start-up benchmark: how long launch() takes until the list is told to reload,
// and how much resident memory the loaded copies cost, for a store holding
// 30,000 copies of the last three months and a growing number of older ones.
//
//   startup_bench            runs every configuration and prints a table
//   startup_bench --measure  (internal) measures one launch in this process

#include "store/TaskManager.h"
#include "support/SeedStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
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

int measure()
{
    QGuiApplication::setDesktopFileName(kAppId);
    TaskManager tm({});
    bool posted = false;
    qint64 elapsedNs = 0;
    QElapsedTimer timer;
    tm.n->addObserver(Variables::shared().reloadCopyTable, [&](const Notification&) {
        elapsedNs = timer.nsecsElapsed();
        posted = true;
    });
    const qint64 before = residentKilobytes();
    timer.start();
    tm.launch();
    std::printf("%.1f %lld %lld %d\n", double(elapsedNs) / 1e6, residentKilobytes() - before, residentKilobytes(),
                int(tm.boards.size()));
    return posted ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (app.arguments().contains("--measure")) {
        return measure();
    }
    struct Configuration {
        const char* name;
        int recent;
        int older;
    };
    const Configuration configurations[] = {
        {"empty store", 0, 0},
        {"30,000 recent", 30000, 0},
        {"30,000 recent + 50,000 older", 30000, 50000},
        {"30,000 recent + 200,000 older", 30000, 200000},
    };
    std::printf("%-32s %12s %14s %10s %8s\n", "store", "launch ms", "RSS delta KB", "RSS KB", "loaded");
    for (const Configuration& configuration : configurations) {
        QTemporaryDir home;
        seedStore(home.path() + "/data/" + kAppId, configuration.recent, configuration.older);
        for (int run = 0; run < 3; ++run) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_DATA_HOME", home.path() + "/data");
            env.insert("XDG_CACHE_HOME", home.path() + "/cache");
            env.insert("QT_QPA_PLATFORM", "offscreen");
            child.setProcessEnvironment(env);
            child.start(app.applicationFilePath(), {"--measure"});
            child.waitForFinished(120000);
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
            if (fields.size() < 4) {
                std::printf("%-32s failed\n", configuration.name);
                continue;
            }
            std::printf("%-32s %12s %14s %10s %8s\n", configuration.name, fields[0].constData(), fields[1].constData(),
                        fields[2].constData(), fields[3].constData());
        }
    }
    return 0;
}
