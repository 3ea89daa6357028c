#pragma once

#include "base/Outcome.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// The settings dictionary: every key the program reads, with its type, its
// default and, for whole numbers, its range, kept in one table. A value a key
// cannot hold never enters: a write of one is refused and a file's is dropped,
// so a read answers the stored value or the key's default. Keys outside the
// table are kept as they came and written back. Main thread only.
class Settings : public QObject {
    Q_OBJECT
public:
    enum class Type { Integer, Text, TextList };
    struct Key {
        QString name;
        Type type = Type::Integer;
        // Integer and Text keys are filled with it when missing; a list has none.
        QVariant defaultValue;
        qint64 minimum = 0;
        qint64 maximum = 0;
    };
    // Far above the largest limits the preferences offer (20 MB, 10,000
    // characters), and small enough that the limits in bytes and UTF-16 units
    // stay exact.
    static constexpr qint64 maxSizeLimit = 1024;
    static constexpr qint64 maxWordLimit = 1000000;
    static constexpr qint64 maxKeepDays = 3660;
    static constexpr qint64 maxCopiesLimit = 100000000;

    static const QList<Key>& keys();
    static const Key* key(const QString& name);

    explicit Settings(QObject* parent = nullptr);

    // The stored value as it is (invalid when missing).
    QVariant value(const QString& name) const { return values_.value(name); }
    bool contains(const QString& name) const { return values_.contains(name); }
    qsizetype size() const { return values_.size(); }
    const QVariantMap& values() const { return values_; }

    // Typed reads: the stored value, else the key's default (0, "" or no texts
    // for a key outside the table, or one holding another type).
    bool isOn(const QString& name) const { return integer(name) == 1; }
    qint64 integer(const QString& name) const;
    QString text(const QString& name) const;
    QStringList textList(const QString& name) const;

    // Stores a value; false, and nothing changes, when the key cannot hold it.
    // changed(name) is emitted when what a read answers is now different.
    bool insert(const QString& name, const QVariant& value);
    // Fills every missing key that has a default.
    void insertDefaults();

    // Reads a settings file over the values held now. A missing file is no
    // problem; an unreadable one is kept beside it as "<path>.unreadable" and
    // read as empty. Each key that cannot hold its value is named in the log.
    void load(const QString& path);
    // Writes the file whole or leaves the old one.
    Done save(const QString& path) const;

signals:
    void changed(const QString& name);

private:
    QVariant effective(const QString& name) const;
    QVariantMap values_;
};
