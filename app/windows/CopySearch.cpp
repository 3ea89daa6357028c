#include "windows/CopySearch.h"

#include <QChar>

#include <algorithm>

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

QStringList CopySearch::words(const QStringList& typed)
{
    QStringList result;
    for (const QString& word : typed) {
        const QString trimmed = word.trimmed();
        if (!trimmed.isEmpty() && !result.contains(trimmed)) {
            result.append(trimmed);
        }
    }
    return result;
}

QStringList CopySearch::folded(const QStringList& words)
{
    QStringList result;
    result.reserve(words.size());
    for (const QString& word : words) {
        result.append(folded(word));
    }
    return result;
}

bool CopySearch::matchesAll(const QString& content, const QStringList& words)
{
    return content.isEmpty()
           || std::all_of(words.begin(), words.end(), [&](const QString& word) { return contains(content, word); });
}
