#include "windows/CopySearch.h"

#include <QChar>

namespace {
char16_t foldedUnit(char16_t c)
{
    if (c < 128) {
        return c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : c;
    }
    return QChar(c).toCaseFolded().unicode();
}
} // namespace

bool CopySearch::contains(const QString& content, const QString& word)
{
    const qsizetype length = word.size();
    const char16_t* text = QStringView(content).utf16();
    const char16_t* wanted = QStringView(word).utf16();
    for (qsizetype i = 0; i + length <= content.size(); ++i) {
        qsizetype matched = 0;
        while (matched < length && foldedUnit(text[i + matched]) == wanted[matched]) {
            ++matched;
        }
        if (matched == length) {
            return true;
        }
    }
    return false;
}
