#include "store/ImageSource.h"

namespace {

bool isQuotationMark(QChar c) { return c == u'"' || c == u'\''; }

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
