// The digest-only check of the sync engine's download through the PostgreSQL
// cloud database: 30,000 "Copy" records of the window, names and digests only,
// paged to the end. Run through bench/sync/run.sh, which starts the server.
#include "sync/PostgresCloudDatabase.h"
#include "support/Measure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QByteArray conninfo = QString("host=127.0.0.1 port=%1 dbname=quillo user=alice passfile=%2/alice.pgpass")
                                    .arg(qEnvironmentVariable("CLOUD_SERVER_PORT"), qEnvironmentVariable("CLOUD_TEST_FOLDER"))
                                    .toUtf8();
    PostgresCloudDatabase database(conninfo, "benchmark");
    CloudCancelFlag cancel;

    constexpr int records = 30000;
    constexpr qint64 newest = 1800000000;
    QList<CloudRecord> batch;
    for (int i = 0; i < records; ++i) {
        const QString digest = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex();
        CloudRecord record;
        record.recordType = "Copy";
        record.recordName = digest;
        record.fields = {{"created", newest - i * 60},
                         {"md5", digest},
                         {"content", QString("copied text number %1, long enough to be a sentence").arg(i)},
                         {"img", qint64(2)}};
        batch.append(record);
        if (batch.size() == 1000 || i == records - 1) {
            const CloudModifyResult saved = database.modifyRecords(batch, {}, cancel);
            if (saved.error) {
                fprintf(stderr, "saving failed: %s\n", qPrintable(saved.error->description));
                return 1;
            }
            batch.clear();
        }
    }

    const CloudQuery window{"Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, qint64(0)}, "created"};
    QList<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        int seen = 0;
        int pages = 0;
        std::optional<CloudCursor> cursor;
        do {
            const CloudQueryPage page = database.query(window, cursor, QStringList{"md5"}, 0, cancel);
            if (page.error) {
                fprintf(stderr, "query failed: %s\n", qPrintable(page.error->description));
                return 1;
            }
            seen += int(page.records.size());
            cursor = page.cursor;
            ++pages;
        } while (cursor);
        times.append(clock.nsecsElapsed() / 1e6);
        if (seen != records) {
            fprintf(stderr, "expected %d records, got %d\n", records, seen);
            return 1;
        }
        printf("round %d: %.1f ms, %d pages\n", round + 1, times.last(), pages);
    }
    printf("digest-only check of %d records: median %.1f ms, best %.1f ms, worst %.1f ms (target 300 ms)\n", records,
           median(times), *std::min_element(times.begin(), times.end()),
           *std::max_element(times.begin(), times.end()));
    return 0;
}
