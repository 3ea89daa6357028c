/*
 * Keeps the program's settings in one map, checked against a fixed table of keys. load parses a
 * JSON object, settingFromJson turns each value into integer, text or text list, and insert passes
 * it through normalized so a key in the table only ever holds what it can. Reads go through
 * effective, which answers the stored value or the key's default. insert emits changed only when
 * that answer moves. save writes the whole map back, including keys outside the table.
 */
#include "core/Settings.h"

#include "base/Files.h"
#include "base/Logging.h"
#include "core/Variables.h"
#include "core/WholeNumber.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {
// JSON keeps every number as a double; settings hold whole numbers, so give them
// back their integer type and readers can test for the integer 1.
QVariant settingFromJson(const QJsonValue& value)
{
    // JSON reads 3 as the double 3.0; it comes back as qint64 3 so wholeNumber accepts it for an
    // Integer key, while 1.5 stays a double and such a key refuses it. The range test keeps -2^63
    // but not 2^63, which a qint64 cannot hold.
    if (value.isDouble()) {
        // Only a whole number within a 64-bit integer's range is converted:
        // converting a larger one is undefined.
        constexpr double kIntegerRange = 9223372036854775808.0; // 2^63
        const double number = value.toDouble();
        const bool whole = number >= -kIntegerRange && number < kIntegerRange && std::trunc(number) == number;
        return whole ? QVariant(static_cast<qint64>(number)) : QVariant(number);
    }
    // An array holding only strings becomes a QStringList, which a TextList key accepts; a single
    // item of another kind makes the whole array a QVariantList, which that key refuses.
    if (value.isArray()) {
        QStringList strings;
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isString()) {
                return value.toVariant();
            }
            strings.append(item.toString());
        }
        return strings;
    }
    return value.toVariant();
}

// The value in the form the key keeps it, or nothing when the key cannot hold it.
std::optional<QVariant> normalized(const Settings::Key& key, const QVariant& value)
{
    // Integers of any integer type are accepted within [minimum, maximum], so a 2 for a 0–1 switch
    // is refused; Text and TextList take no conversions, so a number given for a Text key is
    // refused.
    switch (key.type) {
    case Settings::Type::Integer: {
        const std::optional<qint64> number = wholeNumber(value);
        if (number && *number >= key.minimum && *number <= key.maximum) {
            return QVariant(*number);
        }
        return std::nullopt;
    }
    case Settings::Type::Text:
        return value.typeId() == QMetaType::QString ? std::optional(value) : std::nullopt;
    case Settings::Type::TextList:
        return value.typeId() == QMetaType::QStringList ? std::optional(value) : std::nullopt;
    }
    return std::nullopt;
}

// Builds the log text that load prints for a refused value, naming the range or the fallback.
QString expectation(const Settings::Key& key)
{
    switch (key.type) {
    case Settings::Type::Integer:
        return QString("is not a whole number from %1 to %2; the default %3 is used")
            .arg(key.minimum)
            .arg(key.maximum)
            .arg(key.defaultValue.toLongLong());
    case Settings::Type::Text:
        return "is not a text; the default \"" + key.defaultValue.toString() + "\" is used";
    case Settings::Type::TextList:
        return "is not a list of texts; the list starts empty";
    }
    return QString();
}
} // namespace

const QList<Settings::Key>& Settings::keys()
{
    const Variables& g = Variables::shared();
    // The table is built once, on the first call; key() hands out pointers into it, which stay
    // valid because it is never changed. Text lists have an invalid default and are never filled
    // with one.
    static const QList<Key> table = {
        {g.keywords, Type::TextList, QVariant()},
        {g.filteredApps, Type::TextList, QVariant()},
        {g.useNotification, Type::Integer, qint64(0), 0, 1},
        {g.useLargeFont, Type::Integer, qint64(0), 0, 1},
        {g.useMenulet, Type::Integer, qint64(0), 0, 1},
        {g.useKeywordsFilter, Type::Integer, qint64(0), 0, 1},
        {g.useAppsFilter, Type::Integer, qint64(0), 0, 1},
        {g.useHideAppIcon, Type::Integer, qint64(0), 0, 1},
        {g.sizeLimits, Type::Integer, qint64(0), 0, maxSizeLimit},
        {g.wordLimits, Type::Integer, qint64(2000), 1, maxWordLimit},
        {g.useICloud, Type::Integer, qint64(0), 0, 1},
        {g.iCloudAccount, Type::Text, QString()},
        {g.lastICloudAccount, Type::Text, QString()},
        {g.keepClipboard, Type::Integer, qint64(1), 0, 1},
        {g.deleteEverywhere, Type::Integer, qint64(1), 0, 1},
        {g.keepDays, Type::Integer, qint64(0), 0, maxKeepDays},
        {g.maxCopies, Type::Integer, qint64(0), 0, maxCopiesLimit},
        {g.clearOnLock, Type::Integer, qint64(0), 0, 1},
    };
    return table;
}

const Settings::Key* Settings::key(const QString& name)
{
    // Linear search of the table; the first entry with the name is answered, or null for a key
    // outside the table.
    for (const Key& entry : keys()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

Settings::Settings(QObject* parent) : QObject(parent) {}

QVariant Settings::effective(const QString& name) const
{
    const Key* entry = key(name);
    if (!entry) {
        return values_.value(name);
    }
    if (values_.contains(name)) {
        return values_.value(name);
    }
    // A missing list reads as an empty QStringList, so effective never answers an invalid value
    // for a key in the table.
    return entry->type == Type::TextList ? QVariant(QStringList()) : entry->defaultValue;
}

qint64 Settings::integer(const QString& name) const
{
    // A stored value of a non-integer type reads as 0, which is possible only for keys outside the
    // table.
    return wholeNumber(effective(name)).value_or(0);
}

QString Settings::text(const QString& name) const
{
    const QVariant value = effective(name);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QStringList Settings::textList(const QString& name) const
{
    const QVariant value = effective(name);
    return value.typeId() == QMetaType::QStringList ? value.toStringList() : QStringList();
}

bool Settings::insert(const QString& name, const QVariant& value)
{
    // A key outside the table is stored unchanged, so for it insert always succeeds.
    QVariant stored = value;
    if (const Key* entry = key(name)) {
        const std::optional<QVariant> usable = normalized(*entry, value);
        if (!usable) {
            return false;
        }
        stored = *usable;
    }
    // Comparing the readable value, not the stored one, means writing a missing key's own default
    // emits nothing: keepClipboard reads 1 when missing, so inserting 1 stays silent.
    const QVariant before = effective(name);
    values_.insert(name, stored);
    if (effective(name) != before) {
        emit changed(name);
    }
    return true;
}

void Settings::insertDefaults()
{
    for (const Key& entry : keys()) {
        // Lists are skipped because they have no default, and values already present are kept.
        if (entry.type != Type::TextList && !values_.contains(entry.name)) {
            values_.insert(entry.name, entry.defaultValue); // reads the same: no change to tell
        }
    }
}

void Settings::load(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        return;
    }
    // It stays empty when the file cannot be opened, so the message below then takes the file's
    // error instead.
    QJsonParseError error{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    // Covers a failed open, bad JSON and a top-level array alike.
    if (!document.isObject()) {
        // Keep the unreadable file beside the new one: quitting writes the settings
        // afresh, and what the user had must not vanish with it.
        const QString kept = path + ".unreadable";
        // The old copy is removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(kept);
        QFile::copy(path, kept);
        qCWarning(lcPreferences).noquote()
            << "failed to read settings, kept as " + kept + ": "
                   + (file.error() != QFile::NoError ? file.errorString() : error.errorString());
        return;
    }
    const QJsonObject object = document.object();
    // Values read here go over the ones held now; keys absent from the file keep them.
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A value the program cannot use is left out, so the default takes its
        // place, and the log says which key it was.
        if (!insert(it.key(), settingFromJson(it.value()))) {
            // insert fails only for a key in the table, so key() is not null here.
            qCWarning(lcPreferences).noquote() << "settings: " + it.key() + " " + expectation(*key(it.key()));
        }
    }
}

Done Settings::save(const QString& path) const
{
    // Everything in values_ is written as it is, keys outside the table too.
    return writeFileAtomically(path, QJsonDocument(QJsonObject::fromVariantMap(values_)).toJson());
}
