// Capture latency as the user meets it: this program owns the clipboard like any
// other application, puts a unique text on it and measures how long the running
// quillo takes until the text's row is committed in its store. Then it leaves
// the clipboard alone and reports the CPU time quillo spends idle per minute.
//
//   capture_bench <store file> <quillo pid> [rounds=200] [idle seconds=60] [settle seconds=0]
//
// The settle time passes before the idle measurement: in the first minute after
// a copy, its row's relative date changes every ten seconds and is repainted.
//
// With QUILLO_BENCH_COPY naming a program (wl-copy on Wayland), that program
// makes each copy, given the text as its argument, and the time runs from its start.

#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {
bool rowExists(sqlite3* db, const QByteArray& content)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM Copy WHERE content = ?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, content.constData(), int(content.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

double cpuSeconds(const QByteArray& pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: capture_bench <store file> <quillo pid> [rounds] [idle seconds]\n");
        return 2;
    }
    const QByteArray pid = argv[2];
    const int rounds = argc > 3 ? atoi(argv[3]) : 200;
    const int idleSeconds = argc > 4 ? atoi(argv[4]) : 60;
    const int settleSeconds = argc > 5 ? atoi(argv[5]) : 0;
    const QString copyProgram = qEnvironmentVariable("QUILLO_BENCH_COPY");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    sqlite3_busy_timeout(db, 1000);

    std::vector<double> latencies;
    int missed = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray text = "capture benchmark text " + QByteArray::number(round) + " "
                                + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        QElapsedTimer timer;
        timer.start();
        if (copyProgram.isEmpty()) {
            QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        } else if (QProcess::execute(copyProgram, {QString::fromUtf8(text)}) != 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(copyProgram));
            return 1;
        }
        bool found = false;
        while (timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1); // serve the clipboard
            if (rowExists(db, text)) {
                found = true;
                break;
            }
        }
        if (found) {
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        } else {
            ++missed;
        }
        // Give quillo a quiet moment between copies, as a person would.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 30) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double fraction) {
        return latencies.empty() ? -1.0
                                 : latencies[std::min(latencies.size() - 1, size_t(fraction * latencies.size()))];
    };
    std::printf("capture latency over %zu copies (%d missed): median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                latencies.size(), missed, at(0.5), at(0.95), latencies.empty() ? -1.0 : latencies.back());

    QThread::sleep(unsigned(settleSeconds));
    const double before = cpuSeconds(pid);
    QThread::sleep(unsigned(idleSeconds));
    const double used = cpuSeconds(pid) - before;
    std::printf("idle CPU over %d s, %d s after the last copy: %.3f s, %.1f ms per minute, %.3f %% of one core\n",
                idleSeconds, settleSeconds, used, used * 1000.0 * 60.0 / idleSeconds, used * 100.0 / idleSeconds);
    sqlite3_close(db);
    return missed == 0 ? 0 : 1;
}
