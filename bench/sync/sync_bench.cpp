// Cloud sync measurements against the account of the libpq service "quillo"
// (PGSERVICEFILE and PGPASSFILE point at it).
//
//   sync_bench seed <texts> <images>
//       saves that many "Copy" records of the last days, each named by the
//       digest of its text or of its picture's file (as a computer checks it),
//       the images with a picture and its thumbnail
//   sync_bench seed-hostile <texts> <images>
//       saves that many records a computer must refuse: texts named by the
//       digest of another text, pictures whose file has another digest
//   sync_bench digests [rounds=10]
//       the digest-only check of a download: every record of the download
//       window, names and digests only, page after page; prints the median
//   sync_bench latency <store file> [copies=50] [interval ms=2000]
//       owns the clipboard on this display and puts a new text on it every
//       interval; prints how long each took to appear in the other computer's
//       store (median and worst)
//   sync_bench asset-seed <MB>
//       saves a picture record whose file is that many MB of random bytes;
//       prints its name
//   sync_bench asset-fetch <name> [whole]
//       downloads that record and prints the process's peak resident memory
//       before and after; with "whole", reads the file in one statement, as
//       downloads did before they read files in slices

#include "store/TaskManager.h"
#include "support/Measure.h"
#include "sync/PgConnection.h"
#include "sync/PostgresCloudDatabase.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>
#include <torven/TVNCore.h>

namespace {
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    std::exit(1);
}

std::unique_ptr<PostgresCloudDatabase> database()
{
    auto db = PostgresCloudDatabase::configured();
    std::optional<CloudError> error;
    if (!db || db->accountStatus(&error) != CloudAccountStatus::Available) {
        fail("no cloud account: " + (error ? error->description : QString("no service \"quillo\"")));
    }
    return db;
}

// Saves `texts` text and `images` picture records, each named by the digest
// of its content (or, when `hostile`, by the digest of something else).
void seed(int texts, int images, bool hostile)
{
    auto db = database();
    QTemporaryDir files;
    QImage picture(640, 480, QImage::Format_RGB32);
    QImage thumbnail(64, 64, QImage::Format_RGB32);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<CloudRecord> batch;
    auto save = [&] {
        const CloudModifyResult result = db->modifyRecords(batch, {}, CloudCancelFlag{});
        if (result.error) {
            fail("seeding failed: " + result.error->description);
        }
        for (const CloudRecordResult& record : result.records) {
            if (record.error) {
                fail("seeding failed: " + record.error->description);
            }
        }
        batch.clear();
    };
    // Every seeding makes new records: the time is part of each text and picture.
    const QString run = QString::number(now) + (hostile ? " hostile" : "");
    for (int i = 0; i < texts + images; ++i) {
        const bool isImage = i >= texts;
        const QString content = isImage
                                    ? QString(hostile ? "hostile-picture%1.png" : "picture%1.png").arg(i)
                                    : QString("copied text %1 of %2, a line of the kind people copy").arg(i).arg(run);
        QString digest = TVNCore::md5FromString(content);
        CloudRecord record{"Copy", {}, {}};
        record.fields = {{"created", now - i * 10}, {"content", content}, {"img", qint64(isImage ? 1 : 2)}};
        if (isImage) {
            picture.fill(QColor::fromHsv(i % 360, 200, 220));
            // Pictures of the same colour differ in their first pixels.
            picture.setPixel(0, 0, uint(i));
            picture.setPixel(1, 0, uint(now));
            thumbnail.fill(picture.pixelColor(0, 0));
            const QString path = files.filePath(content), thumbnailPath = path + "_32x32@2x.png";
            QFile file(path);
            if (!picture.save(path) || !thumbnail.save(thumbnailPath) || !file.open(QIODevice::ReadOnly)) {
                fail("cannot write " + path);
            }
            digest = TVNCore::md5StringFromData(file.readAll());
            record.fields.insert("r_img", CloudAsset{path, {}});
            record.fields.insert("s_img", CloudAsset{thumbnailPath, {}});
        }
        record.recordName = hostile ? TVNCore::md5FromString(digest) : digest;
        record.fields.insert("md5", record.recordName);
        batch.append(record);
        if (batch.size() == (isImage ? 20 : 500)) {
            save();
        }
    }
    save();
}

void digests(int rounds)
{
    auto db = database();
    const CloudQuery query{
        "Copy", {"created", CloudPredicate::Comparison::GreaterOrEqual, TaskManager::fetchStartDate()}, "created"};
    QList<double> times;
    qsizetype records = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        records = 0;
        std::optional<CloudCursor> cursor;
        do {
            const CloudQueryPage page = db->query(query, cursor, QStringList(), 0, CloudCancelFlag{});
            if (page.error) {
                fail("query failed: " + page.error->description);
            }
            records += page.records.size();
            cursor = page.cursor;
        } while (cursor);
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("digest-only check of %lld records: median %.0f ms [%.0f-%.0f] of %d rounds\n",
                static_cast<long long>(records), median(times), times.first(), times.last(), rounds);
}

// The process's peak resident memory in MB, from /proc.
double peakResidentMb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return 0;
}

void seedAsset(int megabytes)
{
    auto db = database();
    QTemporaryDir files;
    QByteArray bytes(qsizetype(megabytes) * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const QString path = files.filePath("large.png");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        fail("cannot write " + path);
    }
    const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    bytes.clear();
    CloudRecord record{"Copy", name, {}};
    record.fields = {{"created", QDateTime::currentSecsSinceEpoch()},
                     {"md5", name},
                     {"content", QString("large.png")},
                     {"img", qint64(1)},
                     {"r_img", CloudAsset{path, {}}}};
    const CloudModifyResult result = db->modifyRecords({record}, {}, CloudCancelFlag{});
    if (result.error || result.records.value(0).error) {
        fail("seeding failed");
    }
    std::printf("%s\n", qPrintable(name));
}

void fetchAsset(const QString& name, bool whole)
{
    const double before = peakResidentMb();
    QTemporaryDir downloads;
    qint64 bytes = 0;
    if (whole) {
        pg::Opened opened = pg::open("service=quillo", CloudCancelFlag{});
        if (!opened.connection) {
            fail("no connection");
        }
        pg::Result result;
        if (pg::exec(opened.connection.get(), "SELECT data FROM quillo.assets WHERE record_name = $1",
                     {{name.toUtf8()}}, CloudCancelFlag{}, &result, true)
            || PQntuples(result.get()) != 1) {
            fail("the file could not be read");
        }
        QFile file(downloads.filePath("whole"));
        bytes = PQgetlength(result.get(), 0, 0);
        if (!file.open(QIODevice::WriteOnly) || file.write(PQgetvalue(result.get(), 0, 0), bytes) != bytes) {
            fail("the file could not be written");
        }
    } else {
        auto db = database();
        db->setDownloadFolder(downloads.path());
        const CloudQueryPage page = db->fetchRecords({name}, std::nullopt, CloudCancelFlag{});
        const std::optional<CloudAsset> asset = page.records.value(0).asset("r_img");
        if (page.error || !asset) {
            fail("the record could not be downloaded");
        }
        bytes = QFileInfo(asset->filePath).size();
    }
    std::printf("download of a %.0f MB file%s: peak resident memory %.0f MB before, %.0f MB after\n", bytes / 1048576.0,
                whole ? " in one statement" : "", before, peakResidentMb());
}

// Whether the store holds a copy with this text.
bool stored(sqlite3* db, const QString& text)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM Copy WHERE content = ?1", -1, &statement, nullptr);
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

void latency(const QString& storeFile, int copies, int interval)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fail("cannot open " + storeFile);
    }
    sqlite3_busy_timeout(db, 1000);
    QList<double> times;
    int lost = 0;
    for (int copy = 0; copy < copies; ++copy) {
        const QString text = QString("latency %1 %2").arg(QDateTime::currentMSecsSinceEpoch()).arg(copy);
        QGuiApplication::clipboard()->setText(text);
        QElapsedTimer timer;
        timer.start();
        bool found = false;
        // The clipboard is served while waiting; a copy not there after ten
        // seconds counts as lost.
        while (!(found = stored(db, text)) && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (found) {
            times.append(timer.nsecsElapsed() / 1e6);
        } else {
            ++lost;
        }
        while (timer.elapsed() < interval) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    sqlite3_close(db);
    if (times.isEmpty()) {
        fail(QString("none of %1 copies reached the other computer within 10 s each").arg(copies));
    }
    std::sort(times.begin(), times.end());
    std::printf("copy to row on the other computer, %d copies %d ms apart: median %.0f ms, worst %.0f ms, lost %d\n",
                copies, interval, median(times), times.last(), lost);
}
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && (args[1] == "seed" || args[1] == "seed-hostile")) {
        seed(args[2].toInt(), args[3].toInt(), args[1] == "seed-hostile");
    } else if (args.size() >= 2 && args[1] == "digests") {
        digests(args.size() > 2 ? args[2].toInt() : 10);
    } else if (args.size() == 3 && args[1] == "asset-seed") {
        seedAsset(args[2].toInt());
    } else if (args.size() >= 3 && args[1] == "asset-fetch") {
        fetchAsset(args[2], args.value(3) == "whole");
    } else if (args.size() >= 3 && args[1] == "latency") {
        latency(args[2], args.size() > 3 ? args[3].toInt() : 50, args.size() > 4 ? args[4].toInt() : 2000);
    } else {
        std::fprintf(stderr, "usage: sync_bench seed <texts> <images> | seed-hostile <texts> <images> |"
                             " digests [rounds] |"
                             " latency <store file> [copies] [interval ms] | asset-seed <MB> |"
                             " asset-fetch <name> [whole]\n");
        return 2;
    }
    return 0;
}
