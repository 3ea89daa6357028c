#pragma once

#include "core/Copy.h"
#include "core/CopyStore.h"
#include "core/Variables.h"
#include "sync/CloudOperations.h"
#include "sync/CloudSyncHost.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

// The time the sync engine goes by, and its way to run work later on the main
// thread. Tests give their own, so that minutes pass at once.
struct CloudClock {
    std::function<qint64()> nowMsecs; // milliseconds since 1970
    std::function<void(qint64 msecs, std::function<void()> work)> runAfter;

    static CloudClock system();
};

// Mirrors the model's copies in one account's cloud database: the account and
// its "Sync" record, uploads of each saved batch, downloads of the recent
// records the store lacks, deletions, and retries of failed record writes.
//
// Threads: requests run on the host's cloud queue and call their handlers
// there. The host's settings, and `lastFetch`, belong to the main thread:
// handlers hop there (through the main queue) before they touch them. The
// store itself may be asked from any thread.
class CloudSync : public QObject {
    Q_OBJECT
public:
    CloudSync(CloudSyncHost& host, std::shared_ptr<CloudDatabase> database);

    void setClock(CloudClock clock) { clock_ = std::move(clock); }
    const std::shared_ptr<CloudDatabase>& database() const { return db; }
    // Watches the database for account changes and new records, and starts the
    // account check whose end downloads what is new. Main thread.
    void launch();
    // For the quit: nothing new starts, the listener stops, the requests on
    // their way are cancelled, and this waits up to `msecs` for them to end,
    // so that no cloud work runs while the program's statics go. Main thread.
    void stop(int msecs);

    // ---- the account (main thread unless said otherwise)
    bool isCloudSyncOn() const;
    // Whether the store keeps a deletion until the cloud confirms it: while
    // sync is on.
    CopyStore::CloudDeletion deletionsToKeep() const;
    // The sync pane's settings: `useICloud` 1 or 0, and the account sync was
    // turned on with (`lastICloudAccount`).
    void setCloudSyncOn(bool on);
    void rememberCloudAccount(const QString& account);
    // The continuations of checkAccount and fetchSyncStatus run on the main
    // thread, after the settings the answer implies have been written there.
    // Neither runs when there is no available account or the lookup fails;
    // then checkAccount's `failure` runs there, with the database's words for
    // the problem (none when it gave none).
    void checkAccount(std::function<void(QString)> continuation, std::function<void(QString)> failure = {});
    void fetchSyncStatus(const QString& account, std::function<void(QString, int)> continuation);
    void saveSyncStatus(const QString& account, int status);
    void applyAccountChange(const QString& account, int status);

    // ---- records (any thread)
    // A record of `recordType` with the fields that hold record values; a "Copy"
    // is named by its "md5" and needs one.
    static std::optional<CloudRecord> makeRecord(const QVariantMap& fields, const QString& recordType);
    // The name of the "Deletion" record that tells of the deletion of copy `md5`:
    // not the digest itself, which names its "Copy" record.
    static QString deletionRecordName(const QString& md5);
    // The "Copy" record of a copy, with its file and thumbnail for a file copy;
    // none when the copy cannot be uploaded. May write the missing thumbnail.
    std::optional<CloudRecord> recordFromCopy(const Copy& copy) const;
    // The new copy a downloaded "Copy" record stands for, as the store's batch
    // insert takes it, with its file and thumbnails placed in the cache; none
    // for a malformed record, one that capture would not keep (too long a text,
    // too large a file) or one whose digest is stored already.
    std::optional<QVariantMap> copyFromRecord(const CloudRecord& record) const;

    // ---- transfers
    void enqueueCloudOperation(const CloudOperationRef& operation);
    // Any thread; the continuation runs on the cloud queue, never after an error.
    void runQuery(const CloudPredicate& predicate, const QString& recordType, const std::optional<QStringList>& keys,
                  std::function<void(QList<CloudRecord>)> continuation);
    // Any thread: `copies` and `syncOn` are as the main thread saw them.
    void uploadToCloud(const QList<Copy>& copies, bool syncOn);
    // Does nothing while sync is off.
    void fetchFromCloud();
    // Any thread: stores the records the store lacks.
    void applyFetchedRecords(const QMap<QString, CloudRecord>& records);
    void removeFromCloud(const QStringList& digests);
    // Seconds since 1970 of the last download start or delivery; 0 at first.
    // Main thread.
    qint64 lastFetch = 0;

signals:
    // `useICloud` has been turned on or off. Main thread.
    void cloudSyncChanged();
    // The cloud server refused this computer's sign-in; changes wait for the
    // next one that works. Main thread.
    void signInFailed(const QString& problem);

private:
    qint64 nowSeconds() const { return clock_.nowMsecs() / 1000; }
    // Runs `work` on the main thread: at once there, else through q0.
    void onMainThread(std::function<void()> work) const;
    // Appends each page's records and goes on from the cursor until the last.
    struct QueryPages;
    void runQueryPage(const std::shared_ptr<CloudQueryOperation>& operation, const std::shared_ptr<QueryPages>& pages);
    // The two-phase download of the recent records, whenever it was asked for.
    void download();
    void downloadWindow(); // cloud queue
    // The second phase: the window's records whole, when one of `digests` is
    // neither stored nor deleted here. Cloud queue.
    void downloadMissing(const CloudPredicate& window, const QStringList& digests);
    // The "Deletion" record of a copy deleted here, dated by the server's clock.
    CloudRecord deletionRecord(const QString& md5) const;
    // Deletes the copies that another computer deleted after this one got them
    // and that were not made again since (`inCloud`: the digests of the
    // window's "Copy" records). Cloud queue.
    void applyCloudDeletions(const QList<CloudRecord>& deletions, const QSet<QString>& inCloud);
    // Notified records are fetched by name, one fetch at a time, the names
    // that come meanwhile gathered (and bounded) for the next.
    void noteAddedRecords(const QStringList& recordNames); // any thread
    // Notifications were lost: a full download stands for them. Any thread.
    void noteMissedRecords();
    void queueNotifiedFetch(QMutexLocker<QMutex>& lock);
    void fetchNotifiedRecords();
    void fetchNamedRecords(const QStringList& recordNames);
    void storeFetchedRecords(const QList<CloudRecord>& records);

    // ---- the outbox (CloudOutbox.cpp): the uploads and deletions the cloud
    // has not confirmed, kept in the store and sent a batch at a time. After a
    // failure the batch goes again after a pause that grows up to a cap; new
    // changes wait for it, and the log hears of the failure once.
    struct BatchOutcome;
    // Any thread: sends the next batch unless one is on its way or waits.
    void sendPending();
    // Any thread: the server answered, so a waiting batch goes now.
    void sendPendingNow();
    // Cloud queue. With `carryDeletions` each deletion leaves a "Deletion"
    // record, which tells the other computers to delete their copy too.
    void sendBatch(bool carryDeletions);
    // Main thread.
    void batchEnded(const BatchOutcome& outcome);
    // Digests whose deletion waits for the cloud: they are not downloaded again.
    // Nothing is downloaded while they cannot be read (said in the log).
    std::optional<QSet<QString>> pendingDeletions() const;

    // ---- the server's clock: the download window, the dates of uploaded
    // records and those of downloaded copies go by it, whatever this
    // computer's clock says. Reads it, then calls `then` on the cloud queue
    // with the request's failure or none.
    void readServerClock(std::function<void(const std::optional<CloudError>&)> then);
    qint64 serverNowSeconds() const;
    // A local copy's date as the server counts (a date past now is now), and a
    // record's date as this computer counts (a date past the server's now is now).
    qint64 serverDate(qint64 localSeconds) const;
    qint64 localDate(qint64 serverSeconds) const;

    // Takes the host's limits for the downloads that follow. Main thread.
    void takeLimits();
    // Records fetched whole that could not be stored: the window's digests
    // leave them out, so that they are not fetched again on every download.
    bool isUnstorable(const QString& recordName) const;
    void rememberUnstorable(const QString& recordName);
    // Tells the user (a notification) and the pane. Main thread.
    void tellSignInRefused(const QString& problem);

    CloudSyncHost& host;
    const Variables& g = Variables::shared();
    std::shared_ptr<CloudDatabase> db;
    CloudClock clock_ = CloudClock::system();
    // The account the last account check found; main thread.
    QString signedInAccount_;
    struct {
        bool sending = false;
        bool waiting = false;
        int generation = 0; // of the pause that `waiting` is for
        qint64 pauseMsecs = 0;
        bool failing = false;
    } outbox_;
    std::atomic<bool> stopped_{false};
    QMutex liveMutex_;
    QList<std::weak_ptr<CloudOperation>> live_; // requests that may still run
    std::atomic<qint64> serverAheadMsecs_{0};
    std::atomic<bool> serverClockRead_{false};
    std::atomic<qint64> maxCharacters_{0};
    std::atomic<qint64> maxFileBytes_{0};
    QMutex notifiedMutex_;
    QSet<QString> notified_;
    bool notifiedOverflow_ = false;
    bool notifiedFetchQueued_ = false;
    bool fetchingNotified_ = false;
    qint64 lastNotifiedDownload_ = std::numeric_limits<qint64>::min() / 2;
    mutable QMutex unstorableMutex_;
    QSet<QString> unstorable_;
};
