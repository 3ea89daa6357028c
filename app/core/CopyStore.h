#pragma once

#include "core/Copy.h"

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
    // The store's file name in the data folder.
    static constexpr const char* fileName = "snapso.sqlite";

    CopyStore() = default;
    ~CopyStore();
    CopyStore(const CopyStore&) = delete;
    CopyStore& operator=(const CopyStore&) = delete;

    // Opens the file, creating it and the table when missing. A file that is not
    // a SQLite database, holds other tables than the copies' or has damaged
    // pages is left untouched and answers false; lastError() says which. The
    // check reads the whole file: a second connection to a file checked in this
    // run skips it.
    enum class Check { Contents, Skip };
    bool open(const QString& path, Check check = Check::Contents);
    // Opens a store only to read it while no program writes it: nothing in the
    // file changes and no file is made beside it. Recent writes still in the
    // write-ahead log are read where the log is there whole (log and index).
    bool openReadOnly(const QString& path);
    // Whether open() refused the file for what it holds (the other failures are
    // the file system's).
    bool isRefused() const { return refused_; }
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
    // twice: its row stays as it is, and the digest is added to `alreadyStored`
    // when that is given.
    bool insertCopies(const QList<Copy>& copies, QStringList* alreadyStored = nullptr);

private:
    bool openConnection(const QByteArray& name, int mode);
    void close();
    bool isCopyStore();
    // The first column of every row the query answers; nothing on an error.
    std::optional<QStringList> texts(const char* sql) const;
    bool isIntact();
    bool exec(const char* sql);
    void recordError() const;
    void setError(const QString& error) const;

    sqlite3* db_ = nullptr;
    bool refused_ = false;
    mutable QMutex errorMutex_;
    mutable QString lastError_;
};
