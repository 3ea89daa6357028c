#pragma once

#include <QVariant>
#include <optional>

// A QVariant holding an integer type, as a qint64; none for any other type or
// an unsigned value past qint64's range.
std::optional<qint64> wholeNumber(const QVariant& value);
