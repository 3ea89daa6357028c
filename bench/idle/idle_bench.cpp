// What a running quillo costs at rest: the CPU time it spends and how often its
// threads wake up, per minute, after it has settled.
//
//   idle_bench seed <data folder> <copies> <newest age in seconds>
//       fills the store with copies of the last three months, the newest made
//       that long ago
//   idle_bench measure <pid> <settle seconds> <seconds>
//       waits, then samples /proc once a second for `seconds`; prints
//       "<cpu ms per minute> <wake-ups per minute>"
//
// CPU time is the process's (exited threads included). A wake-up is a context
// switch of one of its threads, voluntary or not; each thread is followed from
// sample to sample, so one that ends loses at most its last second.

#include "support/SeedStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {
double cpuMilliseconds(const QString& pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Context switches of each thread of the process, by thread id.
QHash<QString, qint64> switchesByThread(const QString& pid)
{
    QHash<QString, qint64> switches;
    const QStringList threads = QDir("/proc/" + pid + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : threads) {
        QFile status("/proc/" + pid + "/task/" + tid + "/status");
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        qint64 count = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        switches.insert(tid, count);
    }
    return switches;
}

int measure(const QString& pid, int settleSeconds, int seconds)
{
    QThread::sleep(settleSeconds);
    const double cpuBefore = cpuMilliseconds(pid);
    QHash<QString, qint64> last = switchesByThread(pid);
    qint64 wakeUps = 0;
    for (int second = 0; second < seconds; ++second) {
        QThread::sleep(1);
        const QHash<QString, qint64> now = switchesByThread(pid);
        for (auto it = now.begin(); it != now.end(); ++it) {
            wakeUps += it.value() - last.value(it.key(), it.value());
        }
        // A thread born within the second: all of its switches count.
        for (auto it = now.begin(); it != now.end(); ++it) {
            if (!last.contains(it.key())) {
                wakeUps += it.value();
            }
        }
        last = now;
    }
    const double cpuAfter = cpuMilliseconds(pid);
    if (cpuBefore < 0 || cpuAfter < 0) {
        std::fprintf(stderr, "process %s is gone\n", qPrintable(pid));
        return 1;
    }
    const double perMinute = 60.0 / seconds;
    std::printf("%.1f %.1f\n", (cpuAfter - cpuBefore) * perMinute, double(wakeUps) * perMinute);
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "seed") {
        seedStore(args[2], args[3].toInt(), 0, args[4].toLongLong());
        return 0;
    }
    if (args.size() == 5 && args[1] == "measure") {
        return measure(args[2], args[3].toInt(), args[4].toInt());
    }
    std::fprintf(stderr, "usage: idle_bench seed <data folder> <copies> <newest age in seconds>\n"
                         "       idle_bench measure <pid> <settle seconds> <seconds>\n");
    return 2;
}
