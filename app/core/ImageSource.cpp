#include "core/ImageSource.h"

#include <QStringList>

namespace {

bool isQuotationMark(QChar c)
{
    return c == u'"' || c == u'\'';
}

// The index of the first quotation mark at or after `from`, or the text's size.
qsizetype nextQuotationMark(const QString& text, qsizetype from)
{
    while (from < text.size() && !isQuotationMark(text[from]))
        ++from;
    return from;
}

} // namespace

std::optional<QString> imageSource(const QString& html)
{
    const qsizetype img = html.indexOf(u"<img");
    if (img < 0)
        return std::nullopt;
    const qsizetype src = html.indexOf(u"src", img);
    if (src < 0)
        return std::nullopt;
    // Only the opening quotation mark is passed over: an empty value such as
    // src="" must not run on into the next attribute.
    const qsizetype open = nextQuotationMark(html, src);
    if (open == html.size())
        return std::nullopt;
    const qsizetype close = nextQuotationMark(html, open + 1);
    if (close == open + 1)
        return std::nullopt;
    return html.sliced(open + 1, close - open - 1);
}

namespace {

// The name of the tag that starts at `at` (just after "<"), lowercased; a
// closing tag's name starts with "/".
QString tagName(const QString& html, qsizetype at)
{
    qsizetype end = at;
    while (end < html.size() && (html[end].isLetterOrNumber() || html[end] == u'/' || html[end] == u'!'))
        ++end;
    return html.sliced(at, end - at).toLower();
}

// The index just after the ">" that ends the tag starting at `at`; quoted
// attribute values may hold ">".
qsizetype tagEnd(const QString& html, qsizetype at)
{
    QChar quote;
    for (; at < html.size(); ++at) {
        const QChar c = html[at];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (isQuotationMark(c)) {
            quote = c;
        } else if (c == u'>') {
            return at + 1;
        }
    }
    return html.size();
}

// Character references that stand for blanks.
bool isBlankReference(QStringView reference)
{
    static const QStringList blanks = {"&nbsp;", "&#160;", "&#xa0;", "&#32;", "&#x20;", "&#9;", "&#10;", "&#13;"};
    return blanks.contains(reference.toString().toLower());
}

} // namespace

bool htmlHoldsOnlyAnImage(const QString& html)
{
    static const QStringList hiddenElements = {"head", "title", "style", "script"};
    bool image = false;
    qsizetype at = 0;
    while (at < html.size()) {
        const QChar c = html[at];
        if (c == u'<' && html.sliced(at).startsWith(u"<!--")) {
            const qsizetype end = html.indexOf(u"-->", at + 4);
            at = end < 0 ? html.size() : end + 3;
        } else if (c == u'<') {
            const QString name = tagName(html, at + 1);
            image = image || name == u"img";
            at = tagEnd(html, at + 1);
            if (hiddenElements.contains(name)) {
                const qsizetype close = html.indexOf(QStringLiteral("</") + name, at, Qt::CaseInsensitive);
                at = close < 0 ? html.size() : tagEnd(html, close);
            }
        } else if (c == u'&') {
            const qsizetype end = html.indexOf(u';', at);
            if (end < 0 || end - at > 8 || !isBlankReference(QStringView(html).sliced(at, end - at + 1)))
                return false;
            at = end + 1;
        } else if (c.isSpace()) {
            ++at;
        } else {
            return false; // something to read
        }
    }
    return image;
}
