/*
 * Converts a QVariant of an integer type to qint64; doubles, bools, strings and every other type
 * answer nothing.
 */
#include "core/WholeNumber.h"

#include <limits>

std::optional<qint64> wholeNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // An unsigned value above qint64's maximum would turn negative, so it answers nothing.
        if (value.toULongLong() <= quint64(std::numeric_limits<qint64>::max())) {
            return value.toLongLong();
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}
