#include "core/CopyFormat.h"

#include "base/Logging.h"
#include "core/TextBounds.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <algorithm>
#include <limits>

namespace {
// The whole units between two moments as a calendar counts them: whole years,
// then whole months of what is left, then whole weeks and days, then the time.
struct DateDifference {
    qint64 years = 0;
    qint64 months = 0;
    qint64 weeks = 0;
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
};

// Within an hour a calendar counts no days, so the difference is the elapsed
// time alone: no conversion to local time, which the C library pays for with a
// look at /etc/localtime each time, is needed for the rows that are refreshed.
constexpr qint64 kClockOnlyAge = 3600;

DateDifference clockDifference(qint64 elapsed)
{
    DateDifference difference;
    difference.hours = elapsed / 3600;
    difference.minutes = elapsed % 3600 / 60;
    difference.seconds = elapsed % 60;
    return difference;
}

DateDifference dateDifference(const QDateTime& from, const QDateTime& to)
{
    DateDifference difference;
    // Each first guess is an upper bound; a step back fixes a guess that
    // overshoots, as going from the 31st to a 30th does.
    difference.years = to.date().year() - from.date().year();
    while (difference.years > 0 && from.addYears(int(difference.years)) > to) {
        --difference.years;
    }
    QDateTime cursor = from.addYears(int(difference.years));
    difference.months = (to.date().year() - cursor.date().year()) * 12 + to.date().month() - cursor.date().month();
    while (difference.months > 0 && cursor.addMonths(int(difference.months)) > to) {
        --difference.months;
    }
    cursor = cursor.addMonths(int(difference.months));
    qint64 days = cursor.date().daysTo(to.date());
    while (days > 0 && cursor.addDays(days) > to) {
        --days;
    }
    cursor = cursor.addDays(days);
    difference.weeks = days / 7;
    difference.days = days % 7;
    const qint64 rest = cursor.secsTo(to);
    difference.hours = rest / 3600;
    difference.minutes = rest % 3600 / 60;
    difference.seconds = rest % 60;
    return difference;
}

// What one line of a row lays out when no budget applies: more than the widest
// window shows in the smallest font.
constexpr int kMaxRowCharacters = 1000;

// How many characters of a copy a row can show at most; 0 shows them all.
int displayBudget(float width, int fontSize)
{
    if (width < 1 || fontSize < 12) {
        return 0;
    }
    return int(width) / fontSize * 3;
}

// A row's content line: the first `budget` characters as a reader counts them
// (an emoji is one), each cut to what a row can show: one character may be
// thousands of combining marks.
QString shownText(const QString& content, int budget)
{
    return TextBounds::forLayout(content, budget > 0 ? budget : kMaxRowCharacters).trimmed();
}

} // namespace

// The first whole second after `now` at which the relative date of `created`
// reads otherwise. The text changes when the unit it counts in, or a larger one,
// reaches its next boundary: each is a candidate, and the earliest one at which
// the text does change is the answer.
qint64 CopyFormat::nextRelativeDateChange(qint64 created, qint64 now)
{
    if (created > now) {
        // "Just now" until three seconds after it.
        return created < std::numeric_limits<qint64>::max() - 3 ? created + 3 : std::numeric_limits<qint64>::max();
    }
    if (created > now - kClockOnlyAge) {
        // Seconds count from 3 on, minutes and the first hour at their boundaries.
        const DateDifference d = clockDifference(now - created);
        if (d.hours == 0 && d.minutes == 0) {
            return created + qMax<qint64>(d.seconds + 1, 3);
        }
        return created + d.hours * 3600 + (d.minutes + 1) * 60;
    }
    const QString shown = relativeDateText(created, now);
    qint64 at = now;
    // A few rounds cover the odd calendar step (a month of 28 days, a clock
    // change) where a boundary leaves the text as it was.
    for (int round = 0; round < 8; ++round) {
        const QDateTime from = QDateTime::fromSecsSinceEpoch(created);
        const QDateTime to = QDateTime::fromSecsSinceEpoch(at);
        const DateDifference d = dateDifference(from, to);
        const QDateTime afterYears = from.addYears(int(d.years));
        const QDateTime afterMonths = afterYears.addMonths(int(d.months));
        const QDateTime afterDays = afterMonths.addDays(d.weeks * 7 + d.days);
        const QDateTime afterMinutes = afterDays.addSecs(d.hours * 3600 + d.minutes * 60);
        // The boundaries of each unit, largest first; the text counts in the
        // first unit that is not 0, and no smaller unit can change it.
        const std::pair<qint64, QDateTime> units[] = {
            {d.years, from.addYears(int(d.years) + 1)},
            {d.months, afterYears.addMonths(int(d.months) + 1)},
            {d.weeks, afterMonths.addDays((d.weeks + 1) * 7)},
            {d.days, afterMonths.addDays(d.weeks * 7 + d.days + 1)},
            {d.hours, afterDays.addSecs((d.hours + 1) * 3600)},
            {d.minutes, afterDays.addSecs(d.hours * 3600 + (d.minutes + 1) * 60)},
            {d.seconds, afterMinutes.addSecs(qMax<qint64>(d.seconds + 1, 3))},
        };
        qint64 next = std::numeric_limits<qint64>::max();
        for (const auto& [count, boundary] : units) {
            if (boundary.isValid()) {
                next = std::min(next, boundary.toSecsSinceEpoch());
            }
            if (count > 0) {
                break;
            }
        }
        if (next == std::numeric_limits<qint64>::max() || next <= at) {
            return at + 1;
        }
        at = next;
        if (relativeDateText(created, at) != shown) {
            break;
        }
    }
    return at;
}

QString CopyFormat::relativeDateText(qint64 created, qint64 now)
{
    // A time in the future comes from a clock that is ahead (this computer's
    // or another's): it is as new as a copy can be.
    if (created >= now) {
        return tr("Just now");
    }
    DateDifference difference;
    if (created > now - kClockOnlyAge) {
        difference = clockDifference(now - created);
    } else {
        const QDateTime from = QDateTime::fromSecsSinceEpoch(created);
        const QDateTime to = QDateTime::fromSecsSinceEpoch(now);
        if (!from.isValid() || !to.isValid()) {
            return QString();
        }
        difference = dateDifference(from, to);
    }
    const struct {
        qint64 count;
        QString many;
        QString one;
    } rows[] = {
        {difference.years, tr("years ago"), tr("Last year")},
        {difference.months, tr("months ago"), tr("Last month")},
        {difference.weeks, tr("weeks ago"), tr("Last week")},
        {difference.days, tr("days ago"), tr("Yesterday")},
        {difference.hours, tr("hours ago"), tr("An hour ago")},
        {difference.minutes, tr("minutes ago"), tr("A minute ago")},
    };
    for (const auto& row : rows) {
        if (row.count >= 2) {
            return QString::number(row.count) + " " + row.many;
        }
        if (row.count == 1) {
            return row.one;
        }
    }
    if (difference.seconds >= 3) {
        return QString::number(difference.seconds) + " " + tr("seconds ago");
    }
    return tr("Just now");
}

QString CopyFormat::lengthText(const Copy& copy)
{
    if (copy.isText()) {
        return characterCountText(TextBounds::characterCount(copy.content));
    }
    for (const QString& path : {copy.curl, copy.url}) {
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            return fileSizeText(path);
        }
    }
    return QString();
}

// Decimal units, written the way Linux file managers write them: "1 byte",
// "999 bytes", "12.3 kB", "1.2 MB", with the user's decimal separator.
QString CopyFormat::fileSizeText(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        return QString();
    }
    const qint64 bytes = info.size();
    if (bytes == 1) {
        return tr("1 byte");
    }
    if (bytes < 1000) {
        return QString::number(bytes) + " " + tr("bytes");
    }
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString CopyFormat::characterCountText(qint64 count)
{
    if (count == 1) {
        return tr("1 character");
    }
    // Groups of three with "," whatever the user's locale.
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return grouping.toString(count) + " " + tr("characters");
}

std::optional<QString> CopyFormat::plainText(const Copy& copy)
{
    if (!copy.curl.isEmpty() || !copy.url.isEmpty()) {
        return std::nullopt;
    }
    return copy.content;
}

QString CopyFormat::displayText(const QString& content, float width, int fontSize)
{
    return shownText(content, displayBudget(width, fontSize));
}

qreal CopyFormat::previewTextHeight(const QFont& font, qreal width, const QString& text)
{
    constexpr qreal maxHeight = 999.0;
    constexpr qreal minHeight = 24.0;
    constexpr qreal padding = 8.0;
    const qreal height =
        QFontMetricsF(font)
            .boundingRect(QRectF(0, 0, width, maxHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
            .height();
    // 0 lets the caller pick its own height for an empty or an overlong text.
    if (height <= 0 || height >= maxHeight) {
        return 0;
    }
    return height >= minHeight ? height + padding : minHeight;
}

QString CopyFormat::thumbnailPath(const QString& path, int size)
{
    return path + "_" + QString::number(size) + "x" + QString::number(size) + "@2x.png";
}

QString CopyFormat::monthKey(qint64 created)
{
    const QDate date = QDateTime::fromSecsSinceEpoch(created).date();
    return QString::number(date.year()) + QString("%1").arg(date.month(), 2, 10, QChar('0'));
}

bool CopyFormat::isDaytimeAt(const QDateTime& moment, const QTimeZone& zone)
{
    qCDebug(lcAbout).noquote() << "[timezone date in day time] timezone: " + QString::fromUtf8(zone.id()) + ", "
                                      + QString::number(zone.offsetFromUtc(moment) / 3600);
    const int hour = moment.toTimeZone(zone).time().hour(); // -1 for an invalid zone
    return hour >= 6 && hour <= 19;
}
