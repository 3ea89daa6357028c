#include "sync/CloudSync.h"

#include "base/Files.h"
#include "base/Logging.h"
#include "base/OperationQueue.h"
#include "core/TextBounds.h"
#include "core/WholeNumber.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <torven/TVNCore.h>

namespace {
// Thumbnails are small; a larger file is not taken from a download.
constexpr qint64 kMaxThumbnailBytes = 4 * 1024 * 1024;
// A file name from the cloud names a file in the cache.
constexpr qsizetype kMaxFileNameBytes = 255;
// Records remembered as unstorable; past this many, the rest are fetched again.
constexpr qsizetype kMaxUnstorable = 10000;
// Names of notified records waiting for their fetch; past this many, one full
// download stands for them all.
constexpr qsizetype kMaxNotifiedNames = 1000;
// Full downloads that stand for too many notifications come at most this often.
constexpr qint64 kNotifiedDownloadSpacingMs = 1000;
// Clocks closer than this are taken to agree: the request's own delay would
// otherwise move dates by a second now and then.
constexpr qint64 kClockToleranceMsecs = 2000;
// A server clock further than this from the local one is not believed: the
// local one counts then.
constexpr qint64 kMaxClockSkewMsecs = 200LL * 366 * 24 * 3600 * 1000;

// A file name from the cloud becomes part of a cache path: it must not climb out.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0))
           && name.toUtf8().size() <= kMaxFileNameBytes;
}

bool copyThumbnail(const QString& source, const QString& target)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxThumbnailBytes) {
        return false;
    }
    const QByteArray bytes = file.read(kMaxThumbnailBytes);
    return file.error() == QFile::NoError && writeFileAtomically(target, bytes).ok();
}

std::optional<CloudValue> recordValue(const QVariant& value)
{
    if (const std::optional<qint64> number = wholeNumber(value)) {
        return *number;
    }
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    if (value.typeId() == qMetaTypeId<CloudAsset>()) {
        return value.value<CloudAsset>();
    }
    return std::nullopt;
}
} // namespace

struct CloudSync::QueryPages {
    std::optional<QStringList> keys;
    QList<CloudRecord> records;
    std::function<void(QList<CloudRecord>)> continuation;
};

CloudClock CloudClock::system()
{
    return {[] { return QDateTime::currentMSecsSinceEpoch(); },
            [](qint64 msecs, std::function<void()> work) {
                // Timers belong to the main thread, whichever thread asks.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [msecs, work = std::move(work)] {
                        QTimer::singleShot(std::chrono::milliseconds(msecs), QCoreApplication::instance(), work);
                    },
                    Qt::QueuedConnection);
            }};
}

CloudSync::CloudSync(CloudSyncHost& host, std::shared_ptr<CloudDatabase> database) : host(host), db(std::move(database))
{
}

void CloudSync::launch()
{
    takeLimits();
    if (db) {
        // The database signals on any thread; the chains start on the main thread.
        QObject::connect(
            db.get(), &CloudDatabase::accountChanged, this,
            [this] {
                checkAccount([this, before = signedInAccount_](const QString& account) {
                    // The same account signing in again (after a new password,
                    // say) is no change.
                    if (account == before) {
                        return;
                    }
                    fetchSyncStatus(
                        account, [this](const QString& account, int status) { applyAccountChange(account, status); });
                });
            },
            Qt::QueuedConnection);
        QObject::connect(
            db.get(), &CloudDatabase::signInRefused, this,
            [this](const QString& problem) { tellSignInRefused(problem); }, Qt::QueuedConnection);
        QObject::connect(
            db.get(), &CloudDatabase::recordsAdded, this, [this](const QStringList& names) { noteAddedRecords(names); },
            Qt::DirectConnection);
        // Lost notifications are made up by a full download, spaced out as
        // for too many names: a server may say so thousands of times at once.
        QObject::connect(
            db.get(), &CloudDatabase::recordsMissed, this, [this] { noteMissedRecords(); }, Qt::DirectConnection);
        db->setWatching(isCloudSyncOn());
        db->setKnownDigests([this] {
            QStringList digests = host.storedDigests().value_or(QStringList());
            if (const std::optional<QSet<QString>> deleted = pendingDeletions()) {
                digests.append(QStringList(deleted->begin(), deleted->end()));
            }
            return digests;
        });
    }
    checkAccount([this](const QString& account) {
        fetchSyncStatus(account, [this](const QString&, int) { fetchFromCloud(); });
    });
    // What the last run could not send.
    sendPending();
}

void CloudSync::stop(int msecs)
{
    stopped_ = true;
    if (db) {
        db->setWatching(false);
    }
    {
        const QMutexLocker lock(&liveMutex_);
        for (const std::weak_ptr<CloudOperation>& weak : std::as_const(live_)) {
            if (const CloudOperationRef operation = weak.lock()) {
                operation->cancel();
            }
        }
    }
    host.cloudQueue().waitUntilAllOperationsAreFinished(msecs);
}

void CloudSync::onMainThread(std::function<void()> work) const
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        work();
    } else {
        host.mainQueue().addOperation(std::move(work));
    }
}

// ---- the account

bool CloudSync::isCloudSyncOn() const
{
    return host.settingIsOn(g.useICloud);
}

CopyStore::CloudDeletion CloudSync::deletionsToKeep() const
{
    return db && isCloudSyncOn() ? CopyStore::CloudDeletion::Pending : CopyStore::CloudDeletion::Forget;
}

void CloudSync::setCloudSyncOn(bool on)
{
    const bool changed = isCloudSyncOn() != on;
    host.setSetting(g.useICloud, qint64(on ? 1 : 0));
    if (changed) {
        // Other computers' copies are listened for only while they are taken.
        if (db) {
            db->setWatching(on);
        }
        emit cloudSyncChanged();
    }
}

void CloudSync::rememberCloudAccount(const QString& account)
{
    host.setSetting(g.lastICloudAccount, account);
}

void CloudSync::checkAccount(std::function<void(QString)> continuation, std::function<void(QString)> failure)
{
    if (!db || stopped_) {
        return; // no database: no account
    }
    host.cloudQueue().addOperation(
        [this, database = db, continuation = std::move(continuation), failure = std::move(failure)] {
            // The database itself tells the log when it cannot reach its server.
            std::optional<CloudError> error;
            std::optional<QString> account;
            if (database->accountStatus(&error) == CloudAccountStatus::Available && !error) {
                account = database->userRecordName(&error);
            }
            if (!account || error) {
                if (failure) {
                    onMainThread([failure, problem = error ? error->description : QString()] { failure(problem); });
                }
                return;
            }
            onMainThread([this, account = *account, continuation] {
                host.setSetting(g.iCloudAccount, account);
                signedInAccount_ = account;
                continuation(account);
            });
        },
        QualityOfService::UserInitiated);
}

void CloudSync::fetchSyncStatus(const QString& account, std::function<void(QString, int)> continuation)
{
    if (account.isEmpty()) {
        return;
    }
    const CloudPredicate lookup{"account", CloudPredicate::Comparison::Equal, account};
    runQuery(lookup, g.recordSync, QStringList{"status"},
             [this, account, continuation = std::move(continuation)](const QList<CloudRecord>& records) {
                 // Two computers may each have made one: the last one found counts.
                 const std::optional<qint64> value =
                     records.isEmpty() ? std::nullopt : records.last().integer("status");
                 const bool fits =
                     value && *value >= std::numeric_limits<int>::min() && *value <= std::numeric_limits<int>::max();
                 const int status = fits ? int(*value) : 0;
                 onMainThread([account, status, continuation] { continuation(account, status); });
             });
}

void CloudSync::saveSyncStatus(const QString& account, int status)
{
    if (account.isEmpty()) {
        return;
    }
    const CloudPredicate lookup{"account", CloudPredicate::Comparison::Equal, account};
    runQuery(lookup, g.recordSync, QStringList{"status"}, [this, account, status](const QList<CloudRecord>& records) {
        const qint64 now = nowSeconds();
        // The first one found is rewritten. It came with its status only, and a
        // save replaces the whole record: it is given its account again.
        CloudRecord record = records.isEmpty() ? *makeRecord({}, g.recordSync) : records.first();
        record.fields.insert("created", now);
        record.fields.insert("status", qint64(status));
        record.fields.insert("account", account);
        enqueueCloudOperation(
            std::make_shared<CloudModifyRecordsOperation>(db, QList<CloudRecord>{record}, QStringList()));
    });
}

void CloudSync::applyAccountChange(const QString& account, int status)
{
    host.setSetting(g.iCloudAccount, account);
    // An account change may turn sync off, never on.
    if (status != 1) {
        setCloudSyncOn(false);
    }
}

// ---- records

std::optional<CloudRecord> CloudSync::makeRecord(const QVariantMap& fields, const QString& recordType)
{
    CloudRecord record;
    record.recordType = recordType;
    if (recordType == Variables::shared().recordCopy) {
        const QVariant md5 = fields.value("md5");
        if (md5.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        record.recordName = md5.toString();
    }
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (const std::optional<CloudValue> value = recordValue(it.value())) {
            record.fields.insert(it.key(), *value);
        }
    }
    return record;
}

std::optional<CloudRecord> CloudSync::recordFromCopy(const Copy& copy) const
{
    if (copy.md5.isEmpty()) {
        return std::nullopt;
    }
    QVariantMap fields{{"created", serverDate(copy.created)}, {"md5", copy.md5}, {"content", copy.content}};
    if (copy.url.isEmpty()) {
        fields.insert("img", qint64(2));
        return makeRecord(fields, g.recordCopy);
    }
    // The cached file first: it holds exactly the bytes that were digested,
    // while the original may have been changed since.
    QString file;
    for (const QString& path : {copy.curl, copy.url}) {
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            file = path;
            break;
        }
    }
    if (file.isEmpty() || copy.curl.isEmpty()) {
        return std::nullopt;
    }
    const QString thumbnail = host.thumbnailPath(copy.curl, g.thumbnailWidth);
    if (!QFileInfo(thumbnail).isFile()) {
        const QImage image(file);
        if (image.isNull() || !host.makeThumbnail(image, g.thumbnailWidth, thumbnail)) {
            return std::nullopt;
        }
    }
    fields.insert("img", qint64(1));
    fields.insert("r_img", QVariant::fromValue(CloudAsset{file, {}}));
    fields.insert("s_img", QVariant::fromValue(CloudAsset{thumbnail, {}}));
    return makeRecord(fields, g.recordCopy);
}

std::optional<QVariantMap> CloudSync::copyFromRecord(const CloudRecord& record) const
{
    const std::optional<qint64> created = record.integer("created");
    const std::optional<QString> md5 = record.string("md5");
    const std::optional<QString> content = record.string("content");
    const std::optional<qint64> img = record.integer("img");
    if (!created || !md5 || !content || !img || !isDigest(*md5) || record.recordName != *md5 || host.isStored(*md5)) {
        return std::nullopt;
    }
    // A text is taken only when it is what its digest says: another text under
    // that digest would stand in for the user's own copy of it.
    if (*img != 1 && TVNCore::md5FromString(*content) != *md5) {
        return std::nullopt;
    }
    QString path;
    if (*img != 1) {
        // The same bounds as capture's text branch.
        const qint64 maxCharacters = maxCharacters_;
        if (content->size() >= TextBounds::maxUnits(maxCharacters)
            || TextBounds::characterCount(*content) >= maxCharacters) {
            return std::nullopt;
        }
    } else {
        const std::optional<CloudAsset> file = record.asset("r_img");
        // Capture keeps no files at a size limit of 0.
        const qint64 maxFileBytes = maxFileBytes_;
        // A file larger than the limit stays on the server; a picture without
        // its file is none.
        if (maxFileBytes <= 0 || !file || file->isLeftOnServer() || QFileInfo(file->filePath).size() > maxFileBytes) {
            return std::nullopt;
        }
        const std::optional<QString> cached =
            isPlainFileName(*content) ? host.cacheFilePath(*md5, *content) : std::nullopt;
        if (!cached) {
            return std::nullopt;
        }
        path = *cached;
        // The file is taken only when it is there and is what its digest says:
        // another file under that digest would stand in for the user's own copy.
        // A download's own file is moved: a large one is neither copied nor read twice.
        if (!(file->movable ? moveFileWithDigest(file->filePath, path, *md5)
                            : copyFileWithDigest(file->filePath, path, *md5))) {
            return std::nullopt;
        }
        // Without thumbnails the copy shows no picture in the lists, nothing more.
        const std::optional<CloudAsset> thumbnail = record.asset("s_img");
        const QString listThumbnail = host.thumbnailPath(path, g.thumbnailWidth);
        if (thumbnail && copyThumbnail(thumbnail->filePath, listThumbnail)) {
            const QImage image(listThumbnail);
            if (!image.isNull()) {
                (void)host.makeThumbnail(image, g.thumbnailMenuItemWidth,
                                         host.thumbnailPath(path, g.thumbnailMenuItemWidth));
            }
        }
    }
    return QVariantMap{
        {"created", localDate(*created)}, {"md5", *md5}, {"content", *content}, {"url", path}, {"curl", path}};
}

// ---- transfers

void CloudSync::enqueueCloudOperation(const CloudOperationRef& operation)
{
    if (stopped_) {
        return;
    }
    {
        const QMutexLocker lock(&liveMutex_);
        live_.removeIf([](const std::weak_ptr<CloudOperation>& weak) {
            const CloudOperationRef live = weak.lock();
            return !live || live->isFinished();
        });
        live_.append(operation);
    }
    host.cloudQueue().addOperation([operation] { operation->start(); }, operation->qualityOfService);
    // The watchdog: what the cancellation makes the request answer goes to its
    // handlers like any other failure.
    clock_.runAfter(qint64(g.cloudOperationsTimeout) * 1000, [weak = std::weak_ptr<CloudOperation>(operation)] {
        const CloudOperationRef operation = weak.lock();
        if (operation && !operation->isFinished()) {
            operation->cancel();
        }
    });
}

void CloudSync::runQuery(const CloudPredicate& predicate, const QString& recordType,
                         const std::optional<QStringList>& keys, std::function<void(QList<CloudRecord>)> continuation)
{
    if (!db) {
        return;
    }
    const CloudQuery query{recordType, predicate, recordType == g.recordCopy ? QString("created") : QString()};
    auto pages = std::make_shared<QueryPages>();
    pages->keys = keys;
    pages->continuation = std::move(continuation);
    runQueryPage(std::make_shared<CloudQueryOperation>(db, query), pages);
}

void CloudSync::runQueryPage(const std::shared_ptr<CloudQueryOperation>& operation,
                             const std::shared_ptr<QueryPages>& pages)
{
    // Pages run one after another, so the list is never touched by two at once.
    operation->desiredKeys = pages->keys;
    operation->recordFetchedBlock = [pages](const CloudRecord& record) { pages->records.append(record); };
    operation->queryCompletionBlock = [this, pages](const std::optional<CloudCursor>& cursor,
                                                    const std::optional<CloudError>& error) {
        if (error) {
            return;
        }
        if (cursor) {
            runQueryPage(std::make_shared<CloudQueryOperation>(db, *cursor), pages);
            return;
        }
        pages->continuation(std::move(pages->records));
    };
    enqueueCloudOperation(operation);
}

void CloudSync::uploadToCloud(const QList<Copy>& copies, bool syncOn)
{
    if (!syncOn || copies.isEmpty() || !db) {
        return;
    }
    qCInfo(lcSync).noquote() << "uploading records to cloud...";
    QStringList digests;
    for (const Copy& copy : copies) {
        digests.append(copy.md5);
    }
    // Into the outbox first, so that they go again should this try fail.
    if (const Done saved = host.store().addPendingUploads(digests); !saved) {
        qCWarning(lcSync).noquote() << "failed to save the changes for the cloud: " + saved.failure().message;
    }
    sendPending();
}

void CloudSync::fetchFromCloud()
{
    if (!isCloudSyncOn() || !db) {
        return;
    }
    // A last download in the future is one of a clock that was set back since.
    const qint64 sinceLastFetch = nowSeconds() - lastFetch;
    if (sinceLastFetch >= 0 && sinceLastFetch <= g.cloudOperationsDelta) {
        return;
    }
    download();
}

void CloudSync::download()
{
    qCInfo(lcSync).noquote() << "fetching records from cloud...";
    lastFetch = nowSeconds();
    takeLimits();
    // The window is the server's: this computer's clock may be far off.
    readServerClock([this](const std::optional<CloudError>& error) {
        if (!error) {
            downloadWindow();
        }
    });
}

void CloudSync::downloadWindow()
{
    const CloudPredicate window{"created", CloudPredicate::Comparison::GreaterOrEqual,
                                host.windowStart(serverNowSeconds())};
    // First the names only: a "Copy" record is named by its digest, and the
    // names come from the index alone, without reading any record's fields. The
    // whole records only when one is missing here.
    runQuery(window, g.recordCopy, QStringList(), [this, window](const QList<CloudRecord>& records) {
        QStringList digests;
        for (const CloudRecord& record : records) {
            if (isDigest(record.recordName) && !isUnstorable(record.recordName)) {
                digests.append(record.recordName);
            }
        }
        // The server answered: uploads it holds are confirmed, and whatever
        // waits in the outbox goes now.
        if (const Done saved = host.store().confirmPending(digests, CopyStore::CloudChange::Upload); !saved) {
            qCWarning(lcSync).noquote() << "failed to save the changes for the cloud: " + saved.failure().message;
        }
        sendPendingNow();
        // Copies other computers deleted go here too, before anything new comes.
        runQuery(window, g.recordDeletion, QStringList{"md5", "created"},
                 [this, window, digests](const QList<CloudRecord>& deletions) {
                     applyCloudDeletions(deletions, QSet<QString>(digests.begin(), digests.end()));
                     downloadMissing(window, digests);
                 });
    });
}

void CloudSync::downloadMissing(const CloudPredicate& window, const QStringList& digests)
{
    // A window may hold tens of thousands: reading every stored digest once
    // is several times faster than looking each one up.
    const Outcome<QStringList> all = host.storedDigests();
    const std::optional<QSet<QString>> deleted = pendingDeletions();
    if (!all || !deleted) {
        return; // the next download tries again
    }
    QSet<QString> known(all->begin(), all->end());
    known.unite(*deleted);
    const bool missing =
        std::any_of(digests.begin(), digests.end(), [&known](const QString& md5) { return !known.contains(md5); });
    if (!missing) {
        return;
    }
    runQuery(window, g.recordCopy, std::nullopt, [this](const QList<CloudRecord>& records) {
        if (records.isEmpty()) {
            return;
        }
        QMap<QString, CloudRecord> byName;
        for (const CloudRecord& record : records) {
            byName.insert(record.recordName, record);
        }
        applyFetchedRecords(byName);
    });
}

QString CloudSync::deletionRecordName(const QString& md5)
{
    return "deleted-" + md5;
}

CloudRecord CloudSync::deletionRecord(const QString& md5) const
{
    CloudRecord record = *makeRecord({{"md5", md5}, {"created", serverNowSeconds()}}, g.recordDeletion);
    // One record per copy: deleting it again only moves the date.
    record.recordName = deletionRecordName(md5);
    return record;
}

void CloudSync::applyCloudDeletions(const QList<CloudRecord>& deletions, const QSet<QString>& inCloud)
{
    QStringList digests;
    for (const CloudRecord& record : deletions) {
        const std::optional<QString> md5 = record.string("md5");
        const std::optional<qint64> deletedAt = record.integer("created");
        if (!md5 || !deletedAt || !isDigest(*md5) || record.recordName != deletionRecordName(*md5)
            || inCloud.contains(*md5)) {
            continue;
        }
        // A copy made (or copied again) here after the deletion is a new one.
        const Outcome<std::optional<Copy>> copy = host.store().fetchCopy(*md5);
        if (copy && *copy && (*copy)->created <= localDate(*deletedAt)) {
            digests.append(*md5);
        }
    }
    if (digests.isEmpty()) {
        return;
    }
    qCInfo(lcSync).noquote() << QString("deleting %1 copies deleted on other computers...").arg(digests.size());
    onMainThread([this, digests] { host.deleteCopiesDeletedElsewhere(digests); });
}

void CloudSync::readServerClock(std::function<void(const std::optional<CloudError>&)> then)
{
    auto operation = std::make_shared<CloudServerTimeOperation>(db);
    operation->localMsecs = clock_.nowMsecs;
    operation->completionBlock =
        [this, then = std::move(then)](const std::optional<qint64>& serverMsecs, qint64 askedAt, qint64 answeredAt,
                                       const std::optional<CloudError>& error) {
            if (!error) {
                // The server read its clock about halfway through the request.
                const qint64 localMsecs = askedAt + (answeredAt - askedAt) / 2;
                qint64 ahead = 0;
                if (serverMsecs && *serverMsecs >= localMsecs - kMaxClockSkewMsecs
                    && *serverMsecs <= localMsecs + kMaxClockSkewMsecs) {
                    ahead = *serverMsecs - localMsecs;
                }
                ahead = std::abs(ahead) < kClockToleranceMsecs ? 0 : ahead;
                // The log hears of each change.
                if (std::abs(ahead - serverAheadMsecs_) >= kClockToleranceMsecs || (!serverClockRead_ && ahead != 0)) {
                    qCInfo(lcSync).noquote()
                        << (ahead == 0 ? QString("the cloud server's clock agrees with this computer's")
                                       : QString("the cloud server's clock is %1 seconds %2 this computer's; the "
                                                 "server's counts")
                                             .arg(std::abs(ahead) / 1000)
                                             .arg(ahead > 0 ? "ahead of" : "behind"));
                }
                // Once the clocks agree, copies dated while this one was ahead
                // come down to now.
                const bool nowAgreeing = ahead == 0 && (!serverClockRead_ || serverAheadMsecs_ != 0);
                serverAheadMsecs_ = ahead;
                serverClockRead_ = true;
                if (nowAgreeing) {
                    onMainThread([this] { host.clampFutureDates(nowSeconds()); });
                }
            }
            then(error);
        };
    enqueueCloudOperation(operation);
}

qint64 CloudSync::serverNowSeconds() const
{
    return nowSeconds() + serverAheadMsecs_ / 1000;
}

qint64 CloudSync::serverDate(qint64 localSeconds) const
{
    return std::max<qint64>(0, std::min(localSeconds, nowSeconds())) + serverAheadMsecs_ / 1000;
}

qint64 CloudSync::localDate(qint64 serverSeconds) const
{
    return std::max<qint64>(0, std::min(serverSeconds, serverNowSeconds())) - serverAheadMsecs_ / 1000;
}

void CloudSync::noteAddedRecords(const QStringList& recordNames)
{
    QMutexLocker lock(&notifiedMutex_);
    for (const QString& name : recordNames) {
        if (!isDigest(name)) {
            continue;
        }
        if (notified_.size() >= kMaxNotifiedNames) {
            notifiedOverflow_ = true;
            break;
        }
        notified_.insert(name);
    }
    queueNotifiedFetch(lock);
}

void CloudSync::noteMissedRecords()
{
    QMutexLocker lock(&notifiedMutex_);
    notifiedOverflow_ = true;
    queueNotifiedFetch(lock);
}

void CloudSync::queueNotifiedFetch(QMutexLocker<QMutex>& lock)
{
    if (fetchingNotified_ || notifiedFetchQueued_ || (notified_.isEmpty() && !notifiedOverflow_)) {
        return;
    }
    notifiedFetchQueued_ = true;
    lock.unlock();
    QMetaObject::invokeMethod(
        this, [this] { fetchNotifiedRecords(); }, Qt::QueuedConnection);
}

void CloudSync::fetchNotifiedRecords()
{
    QMutexLocker lock(&notifiedMutex_);
    notifiedFetchQueued_ = false;
    if (notifiedOverflow_) {
        const qint64 wait = lastNotifiedDownload_ + kNotifiedDownloadSpacingMs - clock_.nowMsecs();
        if (wait > 0) {
            notifiedFetchQueued_ = true;
            clock_.runAfter(wait, [this] { fetchNotifiedRecords(); });
            return;
        }
        notifiedOverflow_ = false;
        notified_.clear();
        lastNotifiedDownload_ = clock_.nowMsecs();
        lock.unlock();
        if (isCloudSyncOn() && db) {
            download();
        }
        return;
    }
    const QStringList names(notified_.begin(), notified_.end());
    notified_.clear();
    lock.unlock();
    fetchNamedRecords(names);
}

void CloudSync::fetchNamedRecords(const QStringList& recordNames)
{
    if (!isCloudSyncOn() || !db) {
        return;
    }
    takeLimits();
    const std::optional<QSet<QString>> deleted = pendingDeletions();
    if (!deleted) {
        return; // made up for by the next full download
    }
    QStringList missing;
    for (const QString& name : recordNames) {
        if (!deleted->contains(name) && !isUnstorable(name) && !host.isStored(name)) {
            missing.append(name);
        }
    }
    if (missing.isEmpty()) {
        return;
    }
    qCInfo(lcSync).noquote() << QString("fetching %1 new records from cloud...").arg(missing.size());
    auto operation = std::make_shared<CloudFetchRecordsOperation>(db, missing);
    auto records = std::make_shared<QList<CloudRecord>>();
    operation->recordFetchedBlock = [records](const CloudRecord& record) { records->append(record); };
    operation->fetchRecordsCompletionBlock = [this, records](const std::optional<CloudError>& error) {
        // A failure is made up for by the next full download.
        if (!error) {
            storeFetchedRecords(*records);
        }
        // One fetch at a time: names notified meanwhile wait for its end.
        QMutexLocker lock(&notifiedMutex_);
        fetchingNotified_ = false;
        queueNotifiedFetch(lock);
    };
    QMutexLocker lock(&notifiedMutex_);
    fetchingNotified_ = true;
    lock.unlock();
    enqueueCloudOperation(operation);
}

void CloudSync::applyFetchedRecords(const QMap<QString, CloudRecord>& records)
{
    onMainThread([this] { lastFetch = nowSeconds(); });
    storeFetchedRecords(records.values());
}

void CloudSync::storeFetchedRecords(const QList<CloudRecord>& records)
{
    QList<QVariantMap> copies;
    // A copy deleted here is not made again while its deletion waits.
    const std::optional<QSet<QString>> deleted = pendingDeletions();
    if (!deleted) {
        return; // made up for by the next full download
    }
    for (const CloudRecord& record : records) {
        if (deleted->contains(record.string("md5").value_or(QString()))) {
            continue;
        }
        if (std::optional<QVariantMap> copy = copyFromRecord(record)) {
            copies.append(std::move(*copy));
        } else if (!host.isStored(record.recordName)) {
            rememberUnstorable(record.recordName);
        }
    }
    if (!copies.isEmpty()) {
        host.insertDownloadedCopies(copies);
    }
}

void CloudSync::takeLimits()
{
    const CloudSyncHost::Limits limits = host.captureLimits();
    maxCharacters_ = limits.maxCharacters;
    maxFileBytes_ = limits.maxFileBytes;
    if (db) {
        // A file that would not be kept is not downloaded either.
        db->setAssetSizeLimit(limits.maxFileBytes);
    }
}

bool CloudSync::isUnstorable(const QString& recordName) const
{
    const QMutexLocker lock(&unstorableMutex_);
    return unstorable_.contains(recordName);
}

void CloudSync::rememberUnstorable(const QString& recordName)
{
    const QMutexLocker lock(&unstorableMutex_);
    if (unstorable_.size() < kMaxUnstorable) {
        unstorable_.insert(recordName);
    }
}

void CloudSync::tellSignInRefused(const QString& problem)
{
    host.notifyUser(tr("Quillo cannot sign in to the cloud"),
                    tr("Copies wait on this computer until the sign-in works: %1").arg(problem));
    emit signInFailed(problem);
}

void CloudSync::removeFromCloud(const QStringList& digests)
{
    if (!isCloudSyncOn() || digests.isEmpty() || !db) {
        return;
    }
    // The store keeps the deletions (deletionsToKeep()) until they are confirmed.
    qCInfo(lcSync).noquote() << "removing records from cloud...";
    sendPending();
}
