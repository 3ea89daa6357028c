#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Reads an RTF document and answers its plain text: paragraph and line breaks as
// "\n", tabs as "\t", the special characters and Unicode escapes resolved, the
// font, colour and style tables, pictures, objects, headers, footers, fields'
// instructions and every "{\*\...}" destination left out. A trailing paragraph
// mark gives a trailing newline.
//
// Answers nothing when the data is not RTF: after leading white space it must
// begin with "{\rtf". Broken documents (unbalanced braces, truncated control
// words, absurd numbers, very deep nesting) give the text that could be read.
// Runs in time linear in the size of the data and without recursion.
std::optional<QString> rtfToPlainText(const QByteArray& rtf);
