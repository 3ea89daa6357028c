#pragma once

#include "core/Copy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QString>
#include <QTimeZone>
#include <optional>

// The texts a row, a preview or the archive shows for a copy, worked out from
// plain values: no store, no queue, no settings.
class CopyFormat {
    Q_DECLARE_TR_FUNCTIONS(CopyFormat)
public:
    // "Just now", "5 hours ago", "Last week"... for a copy made at `created`,
    // seen at `now` (both seconds since 1970). A time in the future comes from
    // a clock that is ahead: it reads "Just now".
    static QString relativeDateText(qint64 created, qint64 now);
    // The first second after `now` at which relativeDateText(created, ...) reads
    // otherwise.
    static qint64 nextRelativeDateChange(qint64 created, qint64 now);
    // The character count of a text copy, or the size of a file copy's cached
    // file (else of its source file); "" when neither is there.
    static QString lengthText(const Copy& copy);
    static QString characterCountText(qint64 count);
    // "1 byte", "999 bytes", "12.3 kB", "1.2 MB"; "" for no file.
    static QString fileSizeText(const QString& path);
    // The content of a text copy; nothing for a file copy.
    static std::optional<QString> plainText(const Copy& copy);
    // A row's content line in a window `width` wide, set in a font of
    // `fontSize` pixels: the first characters that fit three lines, trimmed.
    static QString displayText(const QString& content, float width, int fontSize);
    // The height a text preview `width` wide needs in `font`: at least 24, with
    // room around it; 0 when the text measures nothing or 999 or more.
    static qreal previewTextHeight(const QFont& font, qreal width, const QString& text);
    static QString thumbnailPath(const QString& path, int size);
    // The year and month of `created` in local time, as in "202003".
    static QString monthKey(qint64 created);
    // Whether `moment` falls from 06:00 to 19:59 in the zone.
    static bool isDaytimeAt(const QDateTime& moment, const QTimeZone& zone);
};
