/*
 * Gives typed reads of a record's fields: each accessor looks the key up and returns the value
 * only when the variant holds the asked type, so a missing field and a field of another type both
 * give none.
 */
#include "sync/CloudDatabase.h"

namespace {
template <typename T> std::optional<T> fieldOf(const QMap<QString, CloudValue>& fields, const QString& key)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd() || !std::holds_alternative<T>(*it)) {
        return std::nullopt;
    }
    return std::get<T>(*it);
}
} // namespace

std::optional<qint64> CloudRecord::integer(const QString& key) const
{
    return fieldOf<qint64>(fields, key);
}

std::optional<QString> CloudRecord::string(const QString& key) const
{
    return fieldOf<QString>(fields, key);
}

std::optional<CloudAsset> CloudRecord::asset(const QString& key) const
{
    return fieldOf<CloudAsset>(fields, key);
}
