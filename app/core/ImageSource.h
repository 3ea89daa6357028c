#pragma once

#include <QString>
#include <optional>

// The address in the src attribute of the first "<img" of an HTML text: from the
// first "<img", on to "src", to the quotation mark (double or single) that opens
// the value, and up to the next quotation mark (or the end of the text). Answers
// nothing when there is no "<img", no quoted value after it, or the value is
// empty. Matching is literal and case-sensitive.
std::optional<QString> imageSource(const QString& html);

// Whether an HTML text shows an image and nothing to read: an <img> element, and
// outside the markup (comments, and head, title, style and script elements) only
// blanks. Such HTML is what browsers offer beside a picture they copy.
bool htmlHoldsOnlyAnImage(const QString& html);
