#pragma once

#include <QString>
#include <QStringList>

// The matching rule of the search fields: a copy's content holds a word in any
// letter case.
namespace CopySearch {

// The form `contains` compares a word in.
inline QString folded(const QString& word)
{
    return word.toCaseFolded();
}

// Whether `content` holds `word` (already folded) in any letter case. Written out
// because a search runs over every copy on each edit of a field.
bool contains(const QString& content, const QString& word);

// Words as a search field takes them: without the blanks around them, and
// without empty words and repeats.
QStringList words(const QStringList& typed);

// The folded forms of `words`.
QStringList folded(const QStringList& words);

// Whether a copy with `content` stays in a search for every one of `words`
// (already folded): its content holds each of them. A copy without content is
// never searched away.
bool matchesAll(const QString& content, const QStringList& words);

} // namespace CopySearch
