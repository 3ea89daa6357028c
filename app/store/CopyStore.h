#pragma once

#include "store/Copy.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <optional>

struct sqlite3;

// The SQLite file that holds every copy: table Copy (content, created, curl, md5,
// url), one row per digest, newest found through the index on created. One
// connection, serialised by SQLite itself, so it may be used from any thread.
class CopyStore {
public:
    CopyStore() = default;
    ~CopyStore();
    CopyStore(const CopyStore&) = delete;
    CopyStore& operator=(const CopyStore&) = delete;

    // Opens the file, creating it and the table when missing. A file that is not a
    // SQLite database is left untouched and answers false.
    bool open(const QString& path);
    QString lastError() const;

    QList<CopyRef> fetchNewest(qint64 createdSince, int limit) const;
    std::optional<Copy> fetchCopy(const QString& md5) const;
    // Number of copies with this digest (0 or 1); nothing on a store error.
    std::optional<int> countCopies(const QString& md5) const;
    // All digests in the store, whether loaded or not.
    std::optional<QStringList> allDigests() const;

    bool updateCreated(const QString& md5, qint64 created);
    bool deleteCopies(const QStringList& digests);
    bool deleteAll();

    // Inserts a batch in one transaction. A digest already stored is not stored
    // twice: the stored row takes the new creation time instead.
    bool insertCopies(const QList<Copy>& copies);

private:
    bool exec(const char* sql);
    void recordError() const;

    sqlite3* db_ = nullptr;
    mutable QMutex errorMutex_;
    mutable QString lastError_;
};
