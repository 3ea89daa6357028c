#include "core/TextBounds.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <limits>

namespace TextBounds {

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0) {
        ++count;
    }
    return count;
}

qsizetype maxUnits(qint64 characterLimit)
{
    constexpr qint64 most = std::numeric_limits<qsizetype>::max() / kUnitsPerCharacter / 3;
    return qsizetype(std::clamp<qint64>(characterLimit, 0, most)) * kUnitsPerCharacter;
}

qsizetype maxUtf8Bytes(qint64 characterLimit)
{
    // A UTF-16 unit takes at most three bytes in UTF-8; a pair of them four.
    return maxUnits(characterLimit) * 3;
}

QString forLayout(const QString& text, qsizetype characters)
{
    if (characters <= 0) {
        return QString();
    }
    // Every character laid out lies within this many units of the start.
    const qsizetype reach =
        characters > text.size() / kMaxLaidOutCharacterUnits ? text.size() : characters * kMaxLaidOutCharacterUnits;
    const QString start = text.left(reach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, start);
    QString laidOut;
    qsizetype from = 0;
    for (qsizetype taken = 0; taken < characters && from < start.size(); ++taken) {
        qsizetype to = finder.toNextBoundary();
        if (to < 0) {
            to = start.size();
        }
        qsizetype end = std::min(to, from + kMaxLaidOutCharacterUnits);
        // A cut inside a character must not split a surrogate pair.
        if (end < to && start.at(end - 1).isHighSurrogate()) {
            --end;
        }
        laidOut += QStringView(start).mid(from, end - from);
        from = to;
    }
    return laidOut;
}

} // namespace TextBounds
