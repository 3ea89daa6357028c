#pragma once

#include <QString>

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

} // namespace CopySearch
