#include "windows/CopySearch.h"

#include <QChar>
#include <QVarLengthArray>

#include <algorithm>
#include <array>

namespace {
char16_t foldedUnit(char16_t c)
{
    if (c < 128) {
        return c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : c;
    }
    return QChar(c).toCaseFolded().unicode();
}

// For each ASCII unit, the other units that fold to it (the letter in upper
// case, and the few others such as the Kelvin sign for k).
const std::array<QList<char16_t>, 128>& unfoldedForms()
{
    static const std::array<QList<char16_t>, 128> forms = [] {
        std::array<QList<char16_t>, 128> all;
        for (char32_t c = 0; c <= 0xffff; ++c) {
            const char16_t folded = foldedUnit(char16_t(c));
            if (folded < 128) {
                all[folded].append(char16_t(c));
            }
        }
        return all;
    }();
    return forms;
}

// The next position from `from` on whose unit folds to `first`, found unit by
// unit; -1 when there is none.
qsizetype nextFoldingTo(QStringView text, qsizetype from, char16_t first)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (foldedUnit(text[i].unicode()) == first) {
            return i;
        }
    }
    return -1;
}
} // namespace

bool CopySearch::contains(const QString& content, const QString& word)
{
    const QStringView text(content);
    const qsizetype length = word.size();
    if (length == 0) {
        return true;
    }
    const char16_t* wanted = QStringView(word).utf16();
    // Where the word can begin is found with the vectorised search for each unit
    // that folds to its first one; each one's next place is kept until passed.
    const QList<char16_t>* starts = wanted[0] < 128 ? &unfoldedForms()[wanted[0]] : nullptr;
    QVarLengthArray<qsizetype, 4> next;
    if (starts) {
        next.resize(starts->size(), -2);
    }
    for (qsizetype i = 0; i + length <= text.size(); ++i) {
        if (!starts) {
            i = nextFoldingTo(text, i, wanted[0]);
        } else {
            qsizetype nearest = -1;
            for (qsizetype k = 0; k < next.size(); ++k) {
                if (next[k] != -1 && next[k] < i) {
                    next[k] = text.indexOf(QChar(starts->at(k)), i);
                }
                if (next[k] != -1 && (nearest == -1 || next[k] < nearest)) {
                    nearest = next[k];
                }
            }
            i = nearest;
        }
        if (i < 0 || i + length > text.size()) {
            return false;
        }
        qsizetype matched = 1;
        while (matched < length && foldedUnit(text[i + matched].unicode()) == wanted[matched]) {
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
