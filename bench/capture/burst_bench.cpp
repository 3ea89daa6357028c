// A burst of clipboard changes: this program owns the clipboard like any other
// application and puts a new unique text on it every few milliseconds; then it
// waits until the running quillo has stored what it will, and counts the texts
// of the burst in its store.
//
//   burst_bench own <store file> <label> [changes=150] [interval ms=5]
//   burst_bench count <store file> <label>
//   burst_bench seed <copies> <data folder>
//
// The texts are "<label> <n>", after one "<label>-warm-up" that is not counted.
// "count" only counts them, for bursts that other programs made (one xclip per
// change). "seed" fills a store with copies of the last months before quillo starts.

#include "support/SeedStore.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <sqlite3.h>

namespace {
int storedTexts(const QString& storeFile, const QByteArray& label)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(storeFile));
        sqlite3_close(db);
        return -1;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM Copy WHERE content LIKE ?1 || ' %'", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, label.constData(), int(label.size()), SQLITE_STATIC);
    const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// Runs the event loop (serving the clipboard) for `msecs`, asleep until a request
// comes as an application is: spinning would take one of the machine's cores
// from the program measured.
void serve(int msecs)
{
    if (msecs <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(msecs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Stored count after the store has stayed the same for a second (at most 20 s).
int settledCount(const QString& storeFile, const QByteArray& label)
{
    int last = -1;
    for (int second = 0; second < 20; ++second) {
        serve(1000);
        const int now = storedTexts(storeFile, label);
        if (now == last) {
            break;
        }
        last = now;
    }
    return last;
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "seed") {
        seedStore(args[3], args[2].toInt(), 0);
        return 0;
    }
    if (args.size() >= 4 && args[1] == "count") {
        std::printf("%d\n", settledCount(args[2], args[3].toUtf8()));
        return 0;
    }
    if (args.size() < 4 || args[1] != "own") {
        std::fprintf(stderr, "usage: burst_bench own <store file> <label> [changes] [interval ms]\n"
                             "       burst_bench count <store file> <label>\n"
                             "       burst_bench seed <copies> <data folder>\n");
        return 2;
    }
    const QByteArray label = args[3].toUtf8();
    const int changes = args.size() > 4 ? args[4].toInt() : 150;
    const int interval = args.size() > 5 ? args[5].toInt() : 5;
    // A running application has served reads before: the first answers of a new
    // process take tens of milliseconds, in which the burst would move on.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(label) + "-warm-up");
    serve(1000);
    QElapsedTimer timer;
    timer.start();
    for (int change = 0; change < changes; ++change) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(label) + " " + QString::number(change));
        // Keeps the pace of the burst whatever serving the reads took.
        serve(int(qMax<qint64>(0, qint64(change + 1) * interval - timer.elapsed())));
    }
    std::printf("%d\n", settledCount(args[2], label));
    return 0;
}
