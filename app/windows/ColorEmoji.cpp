#include "windows/ColorEmoji.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHashFunctions>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace {
constexpr char32_t variationSelector16 = 0xFE0F;
constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t combiningKeycap = 0x20E3;

// Characters below the supplementary planes that are shown as emoji without a
// variation selector (Unicode's Emoji_Presentation property).
bool isEmojiPresentation(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
        {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE},
        {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
        {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
        {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    };
    for (const auto& [first, last] : ranges) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    // Pictographs, flags, skin tones and tag sequences all live from U+1F000 on.
    return c >= 0x1F000;
}

struct CodePoint {
    char32_t value;
    int length; // in UTF-16 units
};

CodePoint codePointAt(const QString& text, int i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    }
    return {c.unicode(), 1};
}

QTextLayout::FormatRange emojiRange(int start, int length)
{
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    // The emoji font first; characters it lacks fall back to the text font.
    range.format.setFontFamilies(QStringList{ColorEmoji::family});
    return range;
}

void layOut(QTextLayout& layout)
{
    layout.setFormats(ColorEmoji::emojiFormats(layout.text()));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setNumColumns(int(layout.text().size()));
    }
    layout.endLayout();
}

// A line as drawn: the text, elided to fit, laid out once. Rows repaint often
// (a date label changes, the pointer passes) while their texts stay the same, and
// shaping a line costs far more than drawing it.
struct LaidLine {
    QTextLayout layout;
    qreal width = 0;
};

struct LineKey {
    QString text;
    QFont font;
    int maxWidth; // -1: not elided
    int elide;
    bool operator==(const LineKey&) const = default;
};

size_t qHash(const LineKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.maxWidth, key.elide);
}

// About the lines of a screenful of rows, with room for the popup's.
constexpr int kLaidLinesKept = 400;

LaidLine* newLaidLine(const QString& text, const QFont& font)
{
    auto* line = new LaidLine;
    line->layout.setText(text);
    line->layout.setFont(font);
    // Kept shaped: without it the layout drops its glyphs at the end of the
    // layout and shapes the text again at every draw.
    line->layout.setCacheEnabled(true);
    layOut(line->layout);
    line->width = line->layout.lineCount() > 0 ? line->layout.lineAt(0).naturalTextWidth() : 0;
    return line;
}

// Painting happens on the main thread; each thread keeps its own lines anyway.
QCache<LineKey, LaidLine>& laidLines()
{
    thread_local QCache<LineKey, LaidLine> lines(kLaidLinesKept);
    return lines;
}

const LaidLine& unelidedLine(const QString& text, const QFont& font)
{
    const LineKey key{text, font, -1, Qt::ElideNone};
    if (LaidLine* known = laidLines().object(key)) {
        return *known;
    }
    LaidLine* line = newLaidLine(text, font);
    laidLines().insert(key, line);
    return *line;
}

// The line as it fits `maxWidth`: the whole line when it fits.
const LaidLine& fittedLine(const QString& text, const QFont& font, int maxWidth, Qt::TextElideMode elide)
{
    const LaidLine& whole = unelidedLine(text, font);
    if (whole.width <= maxWidth) {
        return whole;
    }
    const LineKey key{text, font, maxWidth, int(elide)};
    if (LaidLine* known = laidLines().object(key)) {
        return *known;
    }
    // Emoji are a little wider in their own font than the text font measures them:
    // elide to the metrics, then again by what is still too much.
    const QFontMetricsF metrics(font);
    LaidLine* line = nullptr;
    qreal budget = maxWidth;
    qreal width = whole.width;
    for (int attempt = 0; attempt < 4 && width > maxWidth; ++attempt) {
        const QString shown = metrics.elidedText(text, elide, qMax<qreal>(budget, 0));
        delete line;
        line = newLaidLine(shown, font);
        width = line->width;
        budget -= qMax<qreal>(1, width - maxWidth);
    }
    laidLines().insert(key, line);
    return *line;
}
} // namespace

namespace ColorEmoji {

QList<QTextLayout::FormatRange> emojiFormats(const QString& text)
{
    QList<QTextLayout::FormatRange> ranges;
    int runStart = -1;
    bool joinNext = false; // the character after a joiner belongs to the same emoji
    for (int i = 0; i < text.size();) {
        const CodePoint point = codePointAt(text, i);
        const int next = i + point.length;
        const bool selected = next < text.size() && text.at(next).unicode() == variationSelector16;
        const bool emoji = joinNext || selected || isEmojiPresentation(point.value)
                           || (runStart >= 0
                               && (point.value == variationSelector16 || point.value == zeroWidthJoiner
                                   || point.value == combiningKeycap));
        joinNext = emoji && point.value == zeroWidthJoiner;
        if (emoji && runStart < 0) {
            runStart = i;
        } else if (!emoji && runStart >= 0) {
            ranges.append(emojiRange(runStart, i - runStart));
            runStart = -1;
        }
        i = next;
    }
    if (runStart >= 0) {
        ranges.append(emojiRange(runStart, int(text.size()) - runStart));
    }
    return ranges;
}

qreal lineWidth(const QString& text, const QFont& font)
{
    return unelidedLine(text, font).width;
}

void drawLine(QPainter& painter, const QRect& rect, Qt::Alignment alignment, const QString& text,
              Qt::TextElideMode elide)
{
    const LaidLine& line = fittedLine(text, painter.font(), rect.width(), elide);
    if (line.layout.lineCount() == 0) {
        return;
    }
    qreal x = rect.left();
    if (alignment & Qt::AlignRight) {
        x = rect.right() + 1 - line.width;
    } else if (alignment & Qt::AlignHCenter) {
        x = rect.left() + (rect.width() - line.width) / 2;
    }
    const qreal height = line.layout.lineAt(0).height();
    qreal y = rect.top();
    if (alignment & Qt::AlignBottom) {
        y = rect.bottom() + 1 - height;
    } else if (alignment & Qt::AlignVCenter) {
        y = rect.top() + (rect.height() - height) / 2;
    }
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    line.layout.draw(&painter, QPointF(x, y));
    painter.restore();
}

void colorDocument(QTextDocument& document)
{
    const QString text = document.toPlainText();
    QTextCursor cursor(&document);
    for (const QTextLayout::FormatRange& range : emojiFormats(text)) {
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(range.format);
    }
}

} // namespace ColorEmoji
