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
// CPU time (from schedstat, in nanoseconds) and wake-ups (context switches,
// voluntary or not) are summed over the process's threads; each thread is
// followed from sample to sample, so one that ends loses at most its last second.

#include "support/SeedStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QThread>
#include <cstdio>

namespace {
// What each thread of the process has done so far, by thread id: nanoseconds
// on a CPU and context switches.
struct ThreadCounts {
    qint64 cpuNanoseconds = 0;
    qint64 switches = 0;
};

QHash<QString, ThreadCounts> countsByThread(const QString& pid)
{
    QHash<QString, ThreadCounts> counts;
    const QString tasks = "/proc/" + pid + "/task/";
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + tid + "/schedstat");
        QFile status(tasks + tid + "/status");
        if (!schedstat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
            continue;
        }
        ThreadCounts thread;
        thread.cpuNanoseconds = schedstat.readAll().split(' ').value(0).toLongLong();
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                thread.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        counts.insert(tid, thread);
    }
    return counts;
}

int measure(const QString& pid, int settleSeconds, int seconds)
{
    QThread::sleep(settleSeconds);
    QHash<QString, ThreadCounts> last = countsByThread(pid);
    if (last.isEmpty()) {
        std::fprintf(stderr, "process %s is gone\n", qPrintable(pid));
        return 1;
    }
    qint64 cpu = 0;
    qint64 wakeUps = 0;
    for (int second = 0; second < seconds; ++second) {
        QThread::sleep(1);
        const QHash<QString, ThreadCounts> now = countsByThread(pid);
        for (auto it = now.begin(); it != now.end(); ++it) {
            // A thread born within the second counts from 0.
            const ThreadCounts before = last.value(it.key());
            cpu += it->cpuNanoseconds - before.cpuNanoseconds;
            wakeUps += it->switches - before.switches;
        }
        last = now;
    }
    const double perMinute = 60.0 / seconds;
    std::printf("%.2f %.1f\n", double(cpu) / 1e6 * perMinute, double(wakeUps) * perMinute);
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
