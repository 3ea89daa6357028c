#pragma once

#include <QByteArray>
#include <QString>

// Decodes X11 COMPOUND_TEXT, the text encoding of older X programs: ISO 2022,
// where escape sequences bind the left half of the byte range (GL) and the right
// half (GR) to character sets. It starts with ASCII in GL and the upper half of
// Latin-1 in GR, so text without escapes is Latin-1. Understood: the ISO 8859
// sets, the Chinese, Japanese and Korean two-byte sets, UTF-8 segments and
// extended segments that name their encoding. What cannot be decoded becomes
// U+FFFD; direction marks are dropped.
QString decodeCompoundText(const QByteArray& bytes);
