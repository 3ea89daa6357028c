#pragma once

#include <QString>
#include <QtGlobal>

// Bounds on the size of texts, beside the count of characters the user sets.
// A character as the user sees it (a letter with its marks, an emoji sequence)
// is a handful of UTF-16 units; a "character" of thousands of combining marks is
// no text anybody means to copy, and laying it out takes seconds each time.
namespace TextBounds {

// The most UTF-16 units a stored text may have per character of the limit: the
// longest emoji sequences take 15.
constexpr qsizetype kUnitsPerCharacter = 16;
// The most UTF-16 units of one character that are laid out.
constexpr qsizetype kMaxLaidOutCharacterUnits = 32;
// The most characters a popup or tool tip that shows a whole text lays out: far
// more than the largest length limit the preferences offer (10,000).
constexpr qsizetype kMaxShownCharacters = 65536;

// Characters as a reader counts them: an emoji or a letter with its marks is one.
qsizetype characterCount(const QString& text);

// A text of fewer than `characterLimit` characters is stored only when it also
// has fewer UTF-16 units than this.
qsizetype maxUnits(qint64 characterLimit);
// The most bytes such a text takes in UTF-8, the encoding it comes in.
qsizetype maxUtf8Bytes(qint64 characterLimit);

// What a row, a menu or a popup lays out of a text: its first `characters`
// characters, each cut to kMaxLaidOutCharacterUnits units. Only the start of
// the text is looked at, so a long text costs no more than a short one.
QString forLayout(const QString& text, qsizetype characters);

} // namespace TextBounds
