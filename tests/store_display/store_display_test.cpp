/*
 * Checks the texts, sizes, images and timings that TaskManager works out for showing copies. Pure
 * helpers are called directly with fixed inputs; asynchronous ones are handed an Answers
 * completion and read once waitUntilIdle reports the queue empty, which also shows the completions
 * ran off the main thread. The Fixture extends FakeModel and launches its manager on construction.
 * The default locale is US English from initTestCase on, so grouping and wording are stable.
 */
#include "support/FakeModel.h"

#include "store/TaskManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
// What the completions of an asynchronous helper received, and on which threads.
template <typename T> struct Answers {
    // Completions may run on worker threads, so every append happens under this lock.
    QMutex mutex;
    QList<T> values;
    QList<QThread*> threads;

    std::function<void(T)> completion()
    {
        // Captures this, so the Answers object must outlive every call it was given; tests read it
        // only after waitUntilIdle.
        return [this](T value) {
            QMutexLocker lock(&mutex);
            values.append(value);
            threads.append(QThread::currentThread());
        };
    }
    bool allOffTheMainThread() const
    {
        // False when nothing answered, so an expected answer that never came also fails this
        // check.
        return !threads.isEmpty() && !threads.contains(QCoreApplication::instance()->thread());
    }
};

// Writes size 'x' bytes and returns the path even when opening fails, so a call can be nested
// where a path is expected.
QString writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray(size, 'x'));
    }
    return path;
}

CopyRef fileCopy(const QString& name, const QString& curl, const QString& url)
{
    // Fields in order: content, a created time of 1, cached file, digest of the name, source url.
    return std::make_shared<Copy>(Copy{name, 1, curl, TVNCore::md5FromString(name), url});
}

CopyRef textCopy(const QString& text)
{
    return std::make_shared<Copy>(Copy{text, 1, QString(), TVNCore::md5FromString(text), QString()});
}

QDateTime localTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    // Built in local time, so day and month boundaries follow the machine's zone.
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}
} // namespace

class StoreDisplayTest : public QObject {
    Q_OBJECT

    struct Fixture : FakeModel {
        Fixture() { tm.launch(); }
    };

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void relativeDateText_data()
    {
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");

        const QDateTime now = localTime(2024, 6, 15, 12, 0, 0);
        QTest::newRow("same second") << now << now << "Just now";
        // Under three seconds old reads "Just now"; at three the seconds count starts.
        QTest::newRow("2 seconds") << now.addSecs(-2) << now << "Just now";
        QTest::newRow("3 seconds") << now.addSecs(-3) << now << "3 seconds ago";
        QTest::newRow("59 seconds") << now.addSecs(-59) << now << "59 seconds ago";
        QTest::newRow("61 seconds") << now.addSecs(-61) << now << "A minute ago";
        // 150 seconds is two and a half minutes and rounds down to 2.
        QTest::newRow("150 seconds") << now.addSecs(-150) << now << "2 minutes ago";
        QTest::newRow("an hour and a bit") << now.addSecs(-3659) << now << "An hour ago";
        QTest::newRow("5 hours") << now.addSecs(-5 * 3600) << now << "5 hours ago";
        QTest::newRow("25 hours") << now.addSecs(-25 * 3600) << now << "Yesterday";
        QTest::newRow("3 days") << now.addDays(-3) << now << "3 days ago";
        QTest::newRow("8 days") << now.addDays(-8) << now << "Last week";
        QTest::newRow("20 days") << now.addDays(-20) << now << "2 weeks ago";
        // Only 29 days in 2024, yet a whole calendar month, so the text counts months, not days.
        QTest::newRow("29 days that make February") << localTime(2024, 2, 15) << localTime(2024, 3, 15) << "Last month";
        // 30 days but one day short of a calendar month, so it stays in weeks: 30 / 7 rounds down
        // to 4.
        QTest::newRow("30 days short of a month") << localTime(2024, 3, 15) << localTime(2024, 4, 14) << "4 weeks ago";
        QTest::newRow("2 months") << now.addMonths(-2) << now << "2 months ago";
        QTest::newRow("400 days") << now.addDays(-400) << now << "Last year";
        QTest::newRow("3 years") << now.addYears(-3) << now << "3 years ago";
        // Dates from a clock that is ahead.
        QTest::newRow("61 seconds ahead") << now.addSecs(61) << now << "Just now";
        QTest::newRow("8 days ahead") << now.addDays(8) << now << "Just now";
        QTest::newRow("7973 years ahead") << now.addYears(7973) << now << "Just now";
    }

    void relativeDateText()
    {
        QFETCH(QDateTime, created);
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        QCOMPARE(TaskManager::relativeDateText(created.toSecsSinceEpoch(), now.toSecsSinceEpoch()), text);
    }

    // The moment a date text next changes: a row is refreshed then, and not
    // before.
    void nextRelativeDateChange_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<qint64>("wait"); // seconds until the text changes

        // At age 0 the text first changes at age 3, "3 seconds ago", so the wait is 3.
        QTest::newRow("just now") << qint64(0) << qint64(3);
        QTest::newRow("2 seconds") << qint64(2) << qint64(1);
        QTest::newRow("30 seconds") << qint64(30) << qint64(1);
        // Age 61 reads "A minute ago" until age 120, "2 minutes ago": 59 seconds on.
        QTest::newRow("a minute") << qint64(61) << qint64(59);
        QTest::newRow("2 minutes and a half") << qint64(150) << qint64(30);
        QTest::newRow("59 minutes") << qint64(3599) << qint64(1);
        // "An hour ago" holds a full hour, until "2 hours ago" at age 7200.
        QTest::newRow("an hour") << qint64(3600) << qint64(3600);
        // At 5 h 1 min the next change is "6 hours ago" at 21600 seconds, 3540 from here.
        QTest::newRow("5 hours and a minute") << qint64(5 * 3600 + 60) << qint64(3540);
        // Created 100 seconds ahead, it reads "Just now" until it is 3 seconds old, 103 seconds
        // from now.
        QTest::newRow("100 seconds ahead") << qint64(-100) << qint64(103);
    }
    void nextRelativeDateChange()
    {
        QFETCH(qint64, age);
        QFETCH(qint64, wait);
        const qint64 now = localTime(2024, 6, 15, 12, 0, 0).toSecsSinceEpoch();
        QCOMPARE(TaskManager::nextRelativeDateChange(now - age, now), now + wait);
    }

    // Over ages from seconds to years and across month ends: the
    // text holds until the moment answered and changes there.
    void nextRelativeDateChangeIsTheFirstChange()
    {
        const qint64 start = localTime(2023, 1, 28, 23, 59, 30).toSecsSinceEpoch();
        for (qint64 step = 0; step < 1200; ++step) {
            // 1200 steps of 37 × 3607 seconds, about five years, so month and year ends fall at
            // many different offsets.
            const qint64 now = start + step * 37 * 3607; // about every 37 hours, odd seconds
            // The last age grows with the step, up to about 138 days, and is zero at the first
            // step.
            for (const qint64 age : {qint64(1), qint64(59), qint64(3000), qint64(86399), step * 9973}) {
                const qint64 created = now - age;
                const qint64 next = TaskManager::nextRelativeDateChange(created, now);
                const QString shown = TaskManager::relativeDateText(created, now);
                QVERIFY2(next > now, qPrintable(QString::number(created)));
                // Only the second just before the change is compared, not every second in between.
                QCOMPARE(TaskManager::relativeDateText(created, next - 1), shown);
                QVERIFY2(TaskManager::relativeDateText(created, next) != shown, qPrintable(QString::number(created)));
            }
        }
    }

    void asynchronousTextsAnswerOnTheBackgroundQueue()
    {
        Fixture f;
        Answers<QString> dates;
        f.tm.relativeDate(QDateTime::currentSecsSinceEpoch() - 5 * 3600 - 60, dates.completion());
        Answers<QString> shown;
        // Blank lines and the spaces around the one line are trimmed away.
        f.tm.displayText(textCopy("\n\n   shown line  \n \n"), shown.completion());
        f.tm.displayText(textCopy(QString()), shown.completion()); // nothing to show: no answer
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(dates.values, QStringList({"5 hours ago"}));
        QVERIFY(dates.allOffTheMainThread());
        QCOMPARE(shown.values, QStringList({"shown line"}));
        QVERIFY(shown.allOffTheMainThread());
    }

    void displayTextFitsTheWidth_data()
    {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<float>("width");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");

        const QString digits = QString("0123456789").repeated(30);
        // Shown characters are the width over the font's pixel size, rounded down, times three:
        // 1152 / 13 = 88, times 3 is 264.
        QTest::newRow("13 px font: 264 of 300") << 13 << 1152.0f << digits << digits.left(264);
        QTest::newRow("short text stays whole") << 13 << 1152.0f << digits.left(100) << digits.left(100);
        // The cut comes first, so the two newlines use two of the 264 characters, and trimming
        // them leaves 262.
        QTest::newRow("cut, then blank lines trimmed") << 13 << 1152.0f << "\n\n" + digits << digits.left(262);
        // 600 / 13 rounds down to 46, times 3 is 138 characters.
        QTest::newRow("narrower window") << 13 << 600.0f << digits << digits.left(600 / 13 * 3);
        QTest::newRow("font below 12 shows all") << 11 << 1152.0f << digits << digits;
        // An emoji is one character, though two UTF-16 units.
        const QString emoji = QString::fromUtf8("\U0001F600");
        QTest::newRow("200 emoji stay whole") << 13 << 1152.0f << emoji.repeated(200) << emoji.repeated(200);
        // Counted in characters, so 300 emoji are cut to 264, that is 528 UTF-16 units.
        QTest::newRow("300 emoji: 264 shown") << 13 << 1152.0f << emoji.repeated(300) << emoji.repeated(264);
        // Cut to whole characters, one character may be half a million marks: only
        // as much of it as the row can show is laid out.
        const QString marks(500000, QChar(0x0301));
        // Either font size gives the same 32 units: one base letter and 31 marks.
        QTest::newRow("one character of many marks") << 13 << 1152.0f << "a" + marks + "b"
                                                     << "a" + marks.left(31);
        QTest::newRow("many marks, font below 12") << 11 << 1152.0f << "a" + marks + "b"
                                                   << "a" + marks.left(31);
    }

    void displayTextFitsTheWidth()
    {
        QFETCH(int, fontPixels);
        QFETCH(float, width);
        QFETCH(QString, content);
        QFETCH(QString, shown);
        const QFont original = QGuiApplication::font();
        QFont font = original;
        font.setPixelSize(fontPixels);
        // Set before the Fixture is built, so the manager sees the test's font size.
        QGuiApplication::setFont(font);
        Fixture f;
        f.tm.maxWindowWidth = width;
        Answers<QString> answers;
        f.tm.displayText(textCopy(content), answers.completion());
        QVERIFY(f.tm.waitUntilIdle(10000));
        // Restored before comparing, so a mismatch still leaves later rows with the original font.
        QGuiApplication::setFont(original);
        QCOMPARE(answers.values, QStringList({shown}));
    }

    void lengthTextCountsCharactersOrFileBytes()
    {
        Fixture f;
        const QString folder = f.home.dir.filePath("files");
        const CopyRef text = textCopy(QString::fromUtf8("nai\u0308ve \U0001F44D\U0001F3FD")); // 7 characters
        // The cached file exists at 1500 bytes while the source is gone, so the cached file's size
        // is given.
        const CopyRef cached = fileCopy("cached.png", writeFile(folder + "/cached.png", 1500), folder + "/gone.png");
        const CopyRef source =
            fileCopy("source.png", folder + "/uncached.png", writeFile(folder + "/source.png", 12345));
        const CopyRef lost = fileCopy("lost.png", folder + "/none1.png", folder + "/none2.png");
        const CopyRef empty = textCopy(QString());
        QList<Copy> copies;
        for (const CopyRef& copy : {text, cached, source, lost, empty}) {
            copies.append(*copy);
        }
        // Stored first, since lengthText looks copies up in the store.
        QVERIFY(f.tm.managedObjectContext().insertCopies(copies));

        Answers<QString> answers;
        for (const CopyRef& copy : {text, cached, source, lost, empty, textCopy("not stored")}) {
            f.tm.lengthText(copy, answers.completion());
            // Waiting after each request keeps the answers in request order.
            QVERIFY(f.tm.waitUntilIdle(10000));
        }
        f.tm.lengthText(std::make_shared<Copy>(Copy{"no digest", 1, {}, {}, {}}), answers.completion());
        QVERIFY(f.tm.waitUntilIdle(10000));
        // Seven requests give six answers; the sixth text is empty.
        QCOMPARE(answers.values, QStringList({"7 characters", "1.5 kB", "12.3 kB", "", "0 characters", ""}));
        QVERIFY(answers.allOffTheMainThread());
    }

    void characterCountText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "0 characters";
        QTest::newRow("one") << qint64(1) << "1 character";
        QTest::newRow("two") << qint64(2) << "2 characters";
        QTest::newRow("thousands") << qint64(1234) << "1,234 characters";
        QTest::newRow("millions") << qint64(1234567) << "1,234,567 characters";
    }

    void characterCountText()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // The grouping stays "," whatever the user's locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString answer = TaskManager::characterCountText(count);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(answer, text);
    }

    void fileSizeText_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "0 bytes";
        QTest::newRow("one byte") << qint64(1) << "1 byte";
        QTest::newRow("999 bytes") << qint64(999) << "999 bytes";
        // Units are steps of 1000 with one decimal: 1000 bytes is "1.0 kB" and 12345 is "12.3 kB".
        QTest::newRow("1000 bytes") << qint64(1000) << "1.0 kB";
        QTest::newRow("12345 bytes") << qint64(12345) << "12.3 kB";
        QTest::newRow("1234567 bytes") << qint64(1234567) << "1.2 MB";
    }

    void fileSizeText()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QCOMPARE(TaskManager::fileSizeText(writeFile(dir.filePath("file"), size)), text);
    }

    void fileSizeTextOfNoFileIsEmpty()
    {
        QTemporaryDir dir;
        QCOMPARE(TaskManager::fileSizeText(dir.filePath("missing")), QString());
        QCOMPARE(TaskManager::fileSizeText(QString()), QString());
    }

    void thumbnailsLoadFromBesideTheCachedFile()
    {
        Fixture f;
        const QString curl = writeFile(f.home.dir.filePath("files/abc/picture.png"), 10);
        // Thumbnails sit beside the cached file, named with the size and a 2x suffix.
        QCOMPARE(TaskManager::thumbnailPath(curl, 32), curl + "_32x32@2x.png");
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // The size-32 file holds a 64 × 64 image and the size-16 file a 32 × 32 one, so each
        // call's size shows which file it read.
        QVERIFY(image.save(TaskManager::thumbnailPath(curl, 32), "PNG"));
        QVERIFY(image.scaled(32, 32).save(TaskManager::thumbnailPath(curl, 16), "PNG"));
        const QString bare = writeFile(f.home.dir.filePath("files/def/bare.png"), 10);

        Answers<std::optional<QImage>> picture, noThumbnail, noFile;
        f.tm.thumbnailImage(fileCopy("picture.png", curl, curl), picture.completion());
        // A cached file with no thumbnail answers with an empty optional; a missing cached file
        // gives no answer at all.
        f.tm.thumbnailImage(fileCopy("bare.png", bare, bare), noThumbnail.completion());
        f.tm.thumbnailImage(fileCopy("gone.png", curl + ".gone", curl), noFile.completion());
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(picture.values.size(), 1);
        QVERIFY(picture.values[0] && picture.values[0]->size() == QSize(64, 64));
        QVERIFY(picture.allOffTheMainThread());
        QCOMPARE(noThumbnail.values.size(), 1);
        QVERIFY(!noThumbnail.values[0]);
        QVERIFY(noFile.values.isEmpty());

        // Synchronous, and reads the size-16 file: 32 × 32.
        const std::optional<QImage> menu = f.tm.menuThumbnail(fileCopy("picture.png", curl, curl));
        QVERIFY(menu && menu->size() == QSize(32, 32));
        QVERIFY(!f.tm.menuThumbnail(fileCopy("bare.png", bare, bare)));
        QVERIFY(!f.tm.menuThumbnail(fileCopy("gone.png", curl + ".gone", curl)));
        QVERIFY(!f.tm.menuThumbnail(textCopy("text")));
    }

    void plainTextIsForTextCopiesOnly()
    {
        QCOMPARE(TaskManager::plainText(textCopy("words")).value_or(QString()), "words");
        QVERIFY(!TaskManager::plainText(fileCopy("a.png", "/cache/a.png", "/home/a.png")));
        // A copy with a source url is not plain text, even with no cached file.
        QVERIFY(!TaskManager::plainText(fileCopy("a.png", "", "/home/a.png")));
    }

    void previewHeightKeepsAMinimumAndGivesUpOnLongTexts()
    {
        Fixture f;
        const Variables& g = Variables::shared();
        // In the unit of the row texts' budget: device-independent pixels.
        const auto measured = [](int pixels, const QString& text) {
            QFont font = QGuiApplication::font();
            font.setPixelSize(pixels);
            return QFontMetricsF(font)
                .boundingRect(QRectF(0, 0, 300, 999), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                .height();
        };
        const QString fiveLines = "one\ntwo\nthree\nfour\nfive";
        const QString manyLines = QString("line\n").repeated(80);

        QVERIFY(measured(13, "short") < 24);
        // Short text is lifted to the 24-unit minimum.
        QCOMPARE(f.tm.previewTextHeight(300, "short"), 24.0);
        QVERIFY(measured(13, fiveLines) >= 24);
        // Taller text gets its measured height plus 8.
        QCOMPARE(f.tm.previewTextHeight(300, fiveLines), measured(13, fiveLines) + 8);
        QVERIFY(measured(13, manyLines) >= 999);
        // Text that fills the 999 box gives 0: no preview.
        QCOMPARE(f.tm.previewTextHeight(300, manyLines), 0.0);
        // Words wrap at the width.
        QVERIFY(f.tm.previewTextHeight(60, "one two three four five six") > 24);

        f.tm.d.insert(g.useLargeFont, qint64(2)); // only 1 switches the large font on
        QCOMPARE(f.tm.previewTextHeight(300, fiveLines), measured(13, fiveLines) + 8);
        f.tm.d.insert(g.useLargeFont, qint64(1));
        // The large font is 15 pixels against 13.
        QCOMPARE(f.tm.previewTextHeight(300, fiveLines), measured(15, fiveLines) + 8);
        QVERIFY(measured(15, fiveLines) > measured(13, fiveLines));
    }

    void monthKey_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("key");
        QTest::newRow("March") << localTime(2020, 3, 14) << "202003";
        // The key is year then two-digit month in local time; the first second of a month already
        // belongs to it.
        QTest::newRow("first second of March") << localTime(2020, 3, 1, 0, 0, 0) << "202003";
        QTest::newRow("last second of the year") << localTime(1999, 12, 31, 23, 59, 59) << "199912";
        QTest::newRow("October") << localTime(2024, 10, 2) << "202410";
    }

    void monthKey()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, key);
        QCOMPARE(TaskManager::monthKey(moment.toSecsSinceEpoch()), key);
    }

    void daytimeInTheGivenZone_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("daytime");
        const QTimeZone tokyo("Asia/Tokyo");
        const auto at = [&](int hour, int minute) { return QDateTime(QDate(2024, 6, 15), QTime(hour, minute), tokyo); };
        QTest::newRow("05:59") << at(5, 59) << false;
        // Daytime runs from 06:00 up to, but not including, 20:00 in the given zone.
        QTest::newRow("06:00") << at(6, 0) << true;
        QTest::newRow("19:59") << at(19, 59) << true;
        QTest::newRow("20:00") << at(20, 0) << false;
        QTest::newRow("06:00 there is 21:00 UTC")
            << QDateTime(QDate(2024, 6, 14), QTime(21, 0), QTimeZone::utc()) << true;
    }

    void daytimeInTheGivenZone()
    {
        QFETCH(QDateTime, moment);
        QFETCH(bool, daytime);
        QCOMPARE(TaskManager::isDaytimeAt(moment, QTimeZone("Asia/Tokyo")), daytime);
    }

    void daytimeInAnUnknownZoneIsNo()
    {
        // A zone that cannot be resolved always gives false.
        QVERIFY(!TaskManager::isDaytimeAt(QDateTime::currentDateTime(), QTimeZone("Nowhere/Nothing")));
    }

    void versionAndBuildOfTheApplication()
    {
        // With neither application property set, the defaults are returned.
        QCOMPARE(TaskManager::appVersion(), "2.0");
        QCOMPARE(TaskManager::appBuild(), "100");
        qApp->setProperty("CFBundleShortVersionString", "3.1");
        qApp->setProperty("CFBundleVersion", 412); // not a text: the default stays
        QCOMPARE(TaskManager::appVersion(), "3.1");
        QCOMPARE(TaskManager::appBuild(), "100");
        qApp->setProperty("CFBundleVersion", "412");
        QCOMPARE(TaskManager::appBuild(), "412");
        // Cleared so later tests see the defaults again.
        qApp->setProperty("CFBundleShortVersionString", QVariant());
        qApp->setProperty("CFBundleVersion", QVariant());
    }

    void delayedWorkRunsLaterOnTheMainThread()
    {
        QThread* mainThread = QCoreApplication::instance()->thread();
        QList<QThread*> ranOn;
        // One delay queued from the main thread and one from a worker; both must run on the main
        // thread.
        TaskManager::delay(0.2, [&] { ranOn.append(QThread::currentThread()); });
        QThread* worker =
            QThread::create([&] { TaskManager::delay(0.05, [&] { ranOn.append(QThread::currentThread()); }); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QCoreApplication::processEvents();
        // Nothing has run straight after processing events, so delay never runs its work at once.
        QVERIFY(ranOn.isEmpty());
        QTRY_COMPARE(ranOn.size(), 2);
        QCOMPARE(ranOn, QList<QThread*>({mainThread, mainThread}));
    }
};

QTEST_MAIN(StoreDisplayTest)
#include "store_display_test.moc"
