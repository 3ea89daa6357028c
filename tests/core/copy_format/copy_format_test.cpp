/*
 * Checks the text and layout helpers of CopyFormat: relative age texts and the moment they next
 * change, character counts, file sizes, month keys, daytime in a time zone, cutting text to a row
 * width and sizing a text preview. The results must not depend on when or where the tests run, so
 * initTestCase fixes the default locale to US English and each row builds its times from explicit
 * dates. nextRelativeDateChange is checked against relativeDateText itself, so the two must agree
 * on every threshold. Most checks are table-driven, with a _data slot filling the columns that
 * QFETCH reads.
 */
#include "core/CopyFormat.h"
#include "support/FileOfSize.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Passes curl and url in the third and fifth positions of the Copy aggregate, with a fixed
// 32-character fourth value.
Copy fileCopy(const QString& name, const QString& curl, const QString& url)
{
    return Copy{name, 1, curl, QString(32, 'f'), url};
}

// Leaves the third and fifth positions empty, which is what plainText accepts as a text copy.
Copy textCopy(const QString& text)
{
    return Copy{text, 1, QString(), QString(32, 'e'), QString()};
}

// Builds the time in local time, defaulting to noon.
QDateTime localTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}
} // namespace

class CopyFormatTest : public QObject {
    Q_OBJECT

private slots:
    // The expected texts and number grouping are in US English, so the default locale is set
    // before any row runs.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void relativeDateText_data()
    {
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");

        const QDateTime now = localTime(2024, 6, 15, 12, 0, 0);
        QTest::newRow("same second") << now << now << "Just now";
        // Ages under three seconds read as "Just now".
        QTest::newRow("2 seconds") << now.addSecs(-2) << now << "Just now";
        QTest::newRow("3 seconds") << now.addSecs(-3) << now << "3 seconds ago";
        QTest::newRow("59 seconds") << now.addSecs(-59) << now << "59 seconds ago";
        QTest::newRow("61 seconds") << now.addSecs(-61) << now << "A minute ago";
        // Whole units are counted down: 150 s gives 150 / 60 = 2 minutes.
        QTest::newRow("150 seconds") << now.addSecs(-150) << now << "2 minutes ago";
        QTest::newRow("an hour and a bit") << now.addSecs(-3659) << now << "An hour ago";
        QTest::newRow("5 hours") << now.addSecs(-5 * 3600) << now << "5 hours ago";
        // Ages from 24 hours read as "Yesterday".
        QTest::newRow("25 hours") << now.addSecs(-25 * 3600) << now << "Yesterday";
        QTest::newRow("3 days") << now.addDays(-3) << now << "3 days ago";
        QTest::newRow("8 days") << now.addDays(-8) << now << "Last week";
        // Weeks count whole weeks: 20 / 7 = 2.
        QTest::newRow("20 days") << now.addDays(-20) << now << "2 weeks ago";
        // Months are counted by the calendar, not by days: February 15 to March 15 is a full month
        // though only 29 days, while March 15 to April 14 (30 days) is not, so it reads as 30 / 7
        // = 4 weeks.
        QTest::newRow("29 days that make February") << localTime(2024, 2, 15) << localTime(2024, 3, 15) << "Last month";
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
        QCOMPARE(CopyFormat::relativeDateText(created.toSecsSinceEpoch(), now.toSecsSinceEpoch()), text);
    }

    // The moment a date text next changes: a row is refreshed then, and not
    // before.
    void nextRelativeDateChange_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<qint64>("wait"); // seconds until the text changes

        // At age 0 the text next changes at age 3, when "Just now" gives way to seconds.
        QTest::newRow("just now") << qint64(0) << qint64(3);
        QTest::newRow("2 seconds") << qint64(2) << qint64(1);
        QTest::newRow("30 seconds") << qint64(30) << qint64(1);
        // At age 61 the text holds until age 120, when "2 minutes ago" starts, so the wait is 59.
        QTest::newRow("a minute") << qint64(61) << qint64(59);
        QTest::newRow("2 minutes and a half") << qint64(150) << qint64(30);
        QTest::newRow("59 minutes") << qint64(3599) << qint64(1);
        // An hour old, the text holds until the second hour starts, 3600 s later.
        QTest::newRow("an hour") << qint64(3600) << qint64(3600);
        QTest::newRow("5 hours and a minute") << qint64(5 * 3600 + 60) << qint64(3540);
        // A date 100 s ahead stays "Just now" until it is 3 s old, 103 s from now.
        QTest::newRow("100 seconds ahead") << qint64(-100) << qint64(103);
    }
    void nextRelativeDateChange()
    {
        QFETCH(qint64, age);
        QFETCH(qint64, wait);
        const qint64 now = localTime(2024, 6, 15, 12, 0, 0).toSecsSinceEpoch();
        QCOMPARE(CopyFormat::nextRelativeDateChange(now - age, now), now + wait);
    }

    // Over ages from seconds to years and across month ends: the
    // text holds until the moment answered and changes there.
    void nextRelativeDateChangeIsTheFirstChange()
    {
        // Starting half a minute before midnight near a month end makes the stepped times cross
        // day and month boundaries.
        const qint64 start = localTime(2023, 1, 28, 23, 59, 30).toSecsSinceEpoch();
        for (qint64 step = 0; step < 1200; ++step) {
            // Steps of 37 × 3607 s over 1200 steps span about five years at shifting times of day.
            const qint64 now = start + step * 37 * 3607; // about every 37 hours, odd seconds
            // The last age grows with the step, up to nearly twelve million seconds; at step 0 it
            // is zero.
            for (const qint64 age : {qint64(1), qint64(59), qint64(3000), qint64(86399), step * 9973}) {
                const qint64 created = now - age;
                const qint64 next = CopyFormat::nextRelativeDateChange(created, now);
                const QString shown = CopyFormat::relativeDateText(created, now);
                QVERIFY2(next > now, qPrintable(QString::number(created)));
                // The text must not change before the answered moment, and must change exactly at
                // it.
                QCOMPARE(CopyFormat::relativeDateText(created, next - 1), shown);
                QVERIFY2(CopyFormat::relativeDateText(created, next) != shown, qPrintable(QString::number(created)));
            }
        }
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
        const QString answer = CopyFormat::characterCountText(count);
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
        // Sizes use decimal units with one decimal: 1000 bytes is 1.0 kB, and 1234567 bytes gives
        // 1.2 MB.
        QTest::newRow("1000 bytes") << qint64(1000) << "1.0 kB";
        QTest::newRow("12345 bytes") << qint64(12345) << "12.3 kB";
        QTest::newRow("1234567 bytes") << qint64(1234567) << "1.2 MB";
    }

    void fileSizeText()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QTemporaryDir dir;
        // writeFile makes a file of the row's size in the temporary directory, and its result is
        // passed to fileSizeText as the path.
        QCOMPARE(CopyFormat::fileSizeText(writeFile(dir.filePath("file"), size)), text);
    }

    void fileSizeTextOfNoFileIsEmpty()
    {
        QTemporaryDir dir;
        QCOMPARE(CopyFormat::fileSizeText(dir.filePath("missing")), QString());
        // A missing file and an empty path both give an empty text.
        QCOMPARE(CopyFormat::fileSizeText(QString()), QString());
    }

    void plainTextIsForTextCopiesOnly()
    {
        QCOMPARE(CopyFormat::plainText(textCopy("words")).value_or(QString()), "words");
        // A copy built with file fields yields no plain text, even with an empty curl.
        QVERIFY(!CopyFormat::plainText(fileCopy("a.png", "/cache/a.png", "/home/a.png")));
        QVERIFY(!CopyFormat::plainText(fileCopy("a.png", "", "/home/a.png")));
    }

    void monthKey_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("key");
        QTest::newRow("March") << localTime(2020, 3, 14) << "202003";
        // The key is the year and month of the local time, as the first and last seconds of a
        // month show.
        QTest::newRow("first second of March") << localTime(2020, 3, 1, 0, 0, 0) << "202003";
        QTest::newRow("last second of the year") << localTime(1999, 12, 31, 23, 59, 59) << "199912";
        QTest::newRow("October") << localTime(2024, 10, 2) << "202410";
    }

    void monthKey()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, key);
        QCOMPARE(CopyFormat::monthKey(moment.toSecsSinceEpoch()), key);
    }

    void daytimeInTheGivenZone_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("daytime");
        const QTimeZone tokyo("Asia/Tokyo");
        // Builds wall-clock times on June 15 in Tokyo.
        const auto at = [&](int hour, int minute) { return QDateTime(QDate(2024, 6, 15), QTime(hour, minute), tokyo); };
        QTest::newRow("05:59") << at(5, 59) << false;
        QTest::newRow("06:00") << at(6, 0) << true;
        QTest::newRow("19:59") << at(19, 59) << true;
        QTest::newRow("20:00") << at(20, 0) << false;
        // Tokyo is nine hours ahead of UTC, so 21:00 UTC on June 14 is 06:00 there, the first
        // daytime minute.
        QTest::newRow("06:00 there is 21:00 UTC")
            << QDateTime(QDate(2024, 6, 14), QTime(21, 0), QTimeZone::utc()) << true;
    }

    void daytimeInTheGivenZone()
    {
        QFETCH(QDateTime, moment);
        QFETCH(bool, daytime);
        QCOMPARE(CopyFormat::isDaytimeAt(moment, QTimeZone("Asia/Tokyo")), daytime);
    }

    void daytimeInAnUnknownZoneIsNo()
    {
        // An unknown zone name gives an invalid QTimeZone, which is never daytime.
        QVERIFY(!CopyFormat::isDaytimeAt(QDateTime::currentDateTime(), QTimeZone("Nowhere/Nothing")));
    }

    void displayTextFitsTheWidth_data()
    {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<float>("width");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");

        const QString digits = QString("0123456789").repeated(30);
        // The limit is width / fontPixels rounded down, times three characters: 1152 / 13 = 88, 88
        // × 3 = 264.
        QTest::newRow("13 px font: 264 of 300") << 13 << 1152.0f << digits << digits.left(264);
        QTest::newRow("short text stays whole") << 13 << 1152.0f << digits.left(100) << digits.left(100);
        // The cut comes first, so the two newlines use two of the 264 characters and only 262
        // digits remain after blank lines are trimmed.
        QTest::newRow("cut, then blank lines trimmed") << 13 << 1152.0f << "\n\n" + digits << digits.left(262);
        // 600 / 13 = 46, times three gives 138 characters.
        QTest::newRow("narrower window") << 13 << 600.0f << digits << digits.left(600 / 13 * 3);
        // Below a 12-pixel font the text is not cut by length.
        QTest::newRow("font below 12 shows all") << 11 << 1152.0f << digits << digits;
        // An emoji is one character, though two UTF-16 units.
        const QString emoji = QString::fromUtf8("\U0001F600");
        QTest::newRow("200 emoji stay whole") << 13 << 1152.0f << emoji.repeated(200) << emoji.repeated(200);
        // 300 emoji are cut to 264 whole emoji, 528 UTF-16 units, with no half surrogate pair
        // left.
        QTest::newRow("300 emoji: 264 shown") << 13 << 1152.0f << emoji.repeated(300) << emoji.repeated(264);
        // Cut to whole characters, one character may be half a million marks: only
        // as much of it as the row can show is laid out.
        const QString marks(500000, QChar(0x0301));
        QTest::newRow("one character of many marks") << 13 << 1152.0f << "a" + marks + "b"
                                                     << "a" + marks.left(31);
        // Even below a 12-pixel font, a single character with half a million combining marks is
        // cut to the same short prefix.
        QTest::newRow("many marks, font below 12") << 11 << 1152.0f << "a" + marks + "b"
                                                   << "a" + marks.left(31);
    }

    void displayTextFitsTheWidth()
    {
        QFETCH(int, fontPixels);
        QFETCH(float, width);
        QFETCH(QString, content);
        QFETCH(QString, shown);
        QCOMPARE(CopyFormat::displayText(content, width, fontPixels), shown);
    }

    void previewHeightKeepsAMinimumAndGivesUpOnLongTexts()
    {
        // Font metrics need a QGuiApplication, which QTEST_MAIN provides.
        QFont font = QGuiApplication::font();
        font.setPixelSize(13);
        const auto measured = [&](const QString& text) {
            return QFontMetricsF(font)
                .boundingRect(QRectF(0, 0, 300, 999), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                .height();
        };
        const QString fiveLines = "one\ntwo\nthree\nfour\nfive";
        const QString manyLines = QString("line\n").repeated(80);

        QVERIFY(measured("short") < 24);
        // A text shorter than 24 pixels still gets 24.
        QCOMPARE(CopyFormat::previewTextHeight(font, 300, "short"), 24.0);
        QVERIFY(measured(fiveLines) >= 24);
        // Taller texts get their wrapped height at width 300 plus 8.
        QCOMPARE(CopyFormat::previewTextHeight(font, 300, fiveLines), measured(fiveLines) + 8);
        QVERIFY(measured(manyLines) >= 999);
        // A text that reaches the 999-pixel measuring box gets 0, giving up on a preview.
        QCOMPARE(CopyFormat::previewTextHeight(font, 300, manyLines), 0.0);
        // Words wrap at the width.
        QVERIFY(CopyFormat::previewTextHeight(font, 60, "one two three four five six") > 24);
    }
};

// QTEST_MAIN creates the QGuiApplication that the font and metrics calls above need.
QTEST_MAIN(CopyFormatTest)
#include "copy_format_test.moc"
