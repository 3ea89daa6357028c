#pragma once

#include "base/Outcome.h"
#include "core/Copy.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

struct sqlite3;

// The SQLite file that holds every copy: table Copy (content, created, curl, md5,
// url), one row per digest, newest found through the index on created; and
// table CloudPending, the changes the cloud has not confirmed yet (one row per
// digest: an upload or a deletion); and table Pin, the pinned copies' digests
// with the time each was pinned. One connection, used by one operation at a
// time, so it may be used from any thread.
class CopyStore {
public:
    // The store's file name in the data folder.
    static constexpr const char* fileName = "snapso.sqlite";

    enum class CloudChange { Upload = 1, Deletion = 2 };
    struct PendingChange {
        QString md5;
        CloudChange change;
    };
    // Whether a deletion is kept as pending for the cloud.
    enum class CloudDeletion { Forget, Pending };

    CopyStore() = default;
    ~CopyStore();
    CopyStore(const CopyStore&) = delete;
    CopyStore& operator=(const CopyStore&) = delete;

    // Every operation answers what it did or why not: a Failure whose message is
    // the database's, or for a refused file what is wrong with it.

    // Opens the file, creating it and the table when missing. A file that is not
    // a SQLite database, holds other tables than the copies' or has damaged
    // pages is left untouched and refused (Failure::Kind::Refused); the other
    // failures are the file system's.
    // Contents reads the whole file at once. Header reads only what the file
    // says of itself (a database, our table, opened without a write) and leaves
    // the pages to verifyContents(): until that has found them whole, every
    // write waits, and after it has found damage every write is refused. A
    // second connection to a file checked in this run skips the check (Skip)
    // and follows the first one's verdict (followChecksOf).
    enum class Check { Contents, Header, Skip };
    Done open(const QString& path, Check check = Check::Contents);
    // Opens a store only to read it while no program writes it: nothing in the
    // file changes and no file is made beside it. Recent writes still in the
    // write-ahead log are read where the log is there whole (log and index).
    Done openReadOnly(const QString& path);
    // Reads every page of a store opened with Check::Header, on its own
    // connection, so any thread may run it while the store is used; a failure
    // when they are not whole. Done when nothing was left to check.
    Done verifyContents();
    void followChecksOf(const CopyStore& checked);

    // At most `limit` copies created from `createdSince` to `createdUntil`
    // (both included), newest first.
    Outcome<QList<CopyRef>> fetchNewest(qint64 createdSince, int limit,
                                        qint64 createdUntil = std::numeric_limits<qint64>::max()) const;
    // The copies created in [start, end), newest first: one month of the archive.
    Outcome<QList<CopyRef>> fetchCreatedBetween(qint64 start, qint64 end) const;
    // When the newest copy created before `before` was created; nothing when
    // there is none. One step down the index on created, so that the months
    // the store holds are found a month at a time whatever its size.
    Outcome<std::optional<qint64>> newestCreatedBefore(qint64 before) const;
    // Hands `visit` every copy created at `createdAtMost` or before, newest
    // first, until it answers false. The copies are read as they are handed
    // over, so a visit that stops early reads no more of the store.
    Done visitNewest(qint64 createdAtMost, const std::function<bool(const Copy&)>& visit) const;
    // Nothing inside when no copy has this digest.
    Outcome<std::optional<Copy>> fetchCopy(const QString& md5) const;
    // Number of copies with this digest (0 or 1).
    Outcome<int> countCopies(const QString& md5) const;
    // When the newest of the copies with these digests was created; nothing
    // when none is stored.
    Outcome<std::optional<qint64>> newestCreatedOf(const QStringList& digests) const;
    // Number of copies in the store, whether loaded or not.
    Outcome<qint64> countAll() const;
    // All digests in the store, whether loaded or not.
    Outcome<QStringList> allDigests() const;
    // The digests of up to `limit` copies beyond the history's limits: those
    // created before `createdBefore` (seconds since 1970), and those older
    // than the newest `keepNewest` (none for a negative number). Pinned copies
    // are never beyond them, nor counted among the newest.
    Outcome<QStringList> digestsBeyondLimits(qint64 createdBefore, qint64 keepNewest, int limit) const;

    Done updateCreated(const QString& md5, qint64 created);
    // Dates every copy dated after `latest` at `latest`; answers how many.
    Outcome<int> clampCreated(qint64 latest);
    // Deletes the copies; with CloudDeletion::Pending their deletions wait for
    // the cloud in the same transaction, else their pending uploads are dropped.
    Done deleteCopies(const QStringList& digests, CloudDeletion cloud = CloudDeletion::Forget);
    // Deletes those of the copies that are not pinned, and answers them: in one
    // transaction with the look at the pins, so that a pin made meanwhile on
    // another connection keeps its copy.
    Outcome<QStringList> deleteUnpinnedCopies(const QStringList& digests, CloudDeletion cloud);
    Done deleteAll(CloudDeletion cloud = CloudDeletion::Forget);

    // ---- pinned copies (a deleted copy is no longer pinned)
    // Pins the stored copies among `digests` at `at` (seconds since 1970); one
    // pinned already keeps its time, a digest the store does not hold is skipped.
    Done pin(const QStringList& digests, qint64 at);
    Done unpin(const QStringList& digests);
    // Most recently pinned first.
    Outcome<QStringList> pinnedDigests() const;
    // The pinned copies created before `createdBefore`, newest first: those the
    // first load of recent copies leaves out.
    Outcome<QList<CopyRef>> fetchPinnedBefore(qint64 createdBefore) const;
    // Copies the write-ahead log into the file and empties it: what was deleted
    // (overwritten in the file, as every deletion is) then leaves the log too,
    // and the file alone holds the store. A failure while another connection
    // still reads an older state of the log; the next checkpoint takes it.
    Done checkpoint();

    // ---- changes the cloud has not confirmed
    // The copies wait to be uploaded; this replaces a pending deletion.
    Done addPendingUploads(const QStringList& digests);
    // At most `limit` pending changes, oldest first.
    Outcome<QList<PendingChange>> pendingChanges(int limit) const;
    // Digests whose deletion waits.
    Outcome<QStringList> pendingDeletions() const;
    // The cloud confirmed these changes: their rows go, unless the digest has
    // meanwhile changed to the other kind.
    Done confirmPending(const QStringList& digests, CloudChange change);

    // What an insert does with a digest whose deletion waits for the cloud: a
    // capture stores it (copied again, it goes up again), a download skips it,
    // as the deletion may have come after the download looked.
    enum class PendingDeletion { Store, Skip };
    // Inserts a batch in one transaction and answers the digests it did not
    // store: those stored already (their rows stay as they are, and no digest is
    // stored twice) and, with PendingDeletion::Skip, those whose deletion waits.
    Outcome<QStringList> insertCopies(const QList<Copy>& copies, PendingDeletion deleted = PendingDeletion::Store);

private:
    // What the deferred check found; shared by the connections to one file.
    struct Verdict {
        QMutex mutex;
        QWaitCondition decided;
        bool known = false;
        std::optional<Failure> damage;
    };
    // Waits for the deferred check; a refusal when it found damage.
    Done mayWrite() const;
    // The deferred check is done and found no damage.
    bool isVerifiedWhole() const;
    // The file is in WAL mode and holds every table and index: opening it for
    // writing changes nothing in it.
    bool opensWithoutWriting();
    Done openConnection(const QByteArray& name, int mode);
    void close();
    Done checkIsCopyStore();
    // The first column of every row the query answers.
    Outcome<QStringList> texts(const char* sql) const;
    Done checkIsIntact();
    Done exec(const char* sql);
    // Runs `sql` with the digests as a JSON list in ?1 and `number` in ?2.
    Done run(const char* sql, const QStringList& digests, std::optional<qint64> number = std::nullopt);
    Done keepPending(const QStringList& digests, CloudChange change);
    // Runs `work` in one write transaction: all of it, or none when it fails.
    Done transaction(const std::function<Done()>& work);
    Done deleteCopiesInTransaction(const QStringList& digests, CloudDeletion cloud);
    // The database's own words for what just failed.
    Failure storeFailure() const;

    // Held through each operation: a connection that several threads use must
    // not take a write while another thread's read on it is still stepping,
    // as the write then finds the read's snapshot outdated by the other
    // connection and fails at once with "database is locked".
    mutable QMutex use_;
    sqlite3* db_ = nullptr;
    QString path_;
    std::shared_ptr<Verdict> verdict_; // none: nothing left to check
};
