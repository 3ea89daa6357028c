#pragma once

#include <QString>
#include <optional>

// The address in the src attribute of the first "<img" of an HTML text: from the
// first "<img", on to "src", to the quotation mark (double or single) that opens
// the value, and up to the next quotation mark (or the end of the text). Answers
// nothing when there is no "<img", no quoted value after it, or the value is
// empty. Matching is literal and case-sensitive.
std::optional<QString> imageSource(const QString& html);
