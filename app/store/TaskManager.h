#pragma once

#include "core/Capture.h"
#include "core/CapturePause.h"
#include "core/Copy.h"
#include "core/CopyStore.h"
#include "core/Settings.h"
#include "core/Variables.h"
#include "platform/ClipboardKeeper.h"
#include "base/NotificationCenter.h"
#include "base/OperationQueue.h"
#include "store/ClipboardWatcher.h"
#include "store/CopyCache.h"
#include "store/CopyHistory.h"
#include "sync/CloudSync.h"

#include <QCache>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class Alerts;
class Pasteboard;
class UserNotifier;
class Workspace;

// The one model object of the program: the settings, the store of copies, the
// cache folders, the history the windows show (history()), the clipboard
// watcher and the operations on copies. Its history and settings are touched
// on the main thread only; background work runs on q1..q3 and the store writer
// and hands its results back through q0.
//
// Its operations live in several files: TaskManager.cpp (creation, start-up,
// settings, store), TaskManagerCapture.cpp (what capture keeps; the clipboard
// itself is ClipboardWatcher's), TaskManagerOperations.cpp (deletions, resets,
// previews) and
// TaskManagerDisplay.cpp (the texts and images a row shows); its cloud
// operations are one-line calls into the sync engine, which sees the model
// through the host TaskManagerCloud.cpp gives it.
class TaskManager : public QObject {
    Q_OBJECT
public:
    // The desktop services the model works through; the program passes the real
    // ones, tests pass their own.
    struct Platform {
        Pasteboard* pasteboard = nullptr;
        Workspace* workspace = nullptr;
        UserNotifier* notifier = nullptr;
        Alerts* alerts = nullptr;
        // The account's cloud database; none: there is no account.
        std::shared_ptr<CloudDatabase> cloud = nullptr;
        ClipboardKeeper* keeper = nullptr;
    };

    // The program's instance. installPlatform() must come first.
    static TaskManager& shared();
    static void installPlatform(const Platform& platform);

    explicit TaskManager(const Platform& platform, NotificationCenter& center = NotificationCenter::defaultCenter());
    ~TaskManager() override;

    // The largest text length limit (wordLimits) a setting may hold.
    static constexpr qint64 maxWordLimit = Settings::maxWordLimit;

    // ---- start-up, settings and store
    void launch();
    // Writes the settings file; false when it could not be written.
    bool saveSettings();
    static qint64 fetchStartDate();
    static qint64 fetchStartDate(qint64 now);
    // Both insert on the store writer, asynchronously.
    void insertCopy(const QString& md5, const QString& content, const QString& url, const QString& curl);
    // Each entry holds "created" (number of seconds) and "md5", "content", "url",
    // "curl" (strings); an entry lacking one of them, or of another type, is
    // skipped, and so is a later entry of a digest the batch holds already.
    // What a batch does with a digest the store already holds: a capture brings
    // that copy to the top (it was copied again), a download leaves it alone
    // and stores no copy whose deletion waits for the cloud.
    enum class AlreadyStored { Bump, Keep };
    void insertCopies(const QList<QVariantMap>& copies, bool caching,
                      AlreadyStored alreadyStored = AlreadyStored::Bump);
    // The same for copies as they are; a later copy of a digest the batch holds
    // already is skipped.
    void insertCopies(const QList<Copy>& copies, bool caching, AlreadyStored alreadyStored = AlreadyStored::Bump);
    // The store as the main thread and background readers see it, and the writer
    // that all inserts go through.
    CopyStore& managedObjectContext();
    CopyStore& privateManagedObjectContext();
    void performOnPrivateContext(std::function<void()> work);
    // At quit, once the queued work is done (bounded wait): the store's log goes
    // into its file and the connections close, so that the file alone holds
    // the history.
    void closeStore(int msecs);
    // Settings as the code reads them: the stored value, else the key's default.
    bool settingIsOn(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    // A text setting; "" for a key that holds no text.
    QString stringValue(const QString& key) const;
    // A setting or notification object as a whole number; nothing for other types.
    static std::optional<qint64> integerSetting(const QVariant& value);
    // Whether a copy of the user's may still be on its way into the store: a
    // clipboard change the watcher has not taken yet, or work on any queue of the
    // model (the clipboard pass and the store writer included).
    bool hasPendingWork() const;
    // Waits, handling events, until no queue of the model holds work (or `msecs`
    // have passed); answers whether everything drained.
    bool waitUntilIdle(int msecs);

    // ---- the clipboard watcher
    // Gives a clipboard change its pass (ClipboardWatcher::checkBoards).
    void checkBoards();
    bool copyExists(const QString& md5, bool bump);
    void bumpCopy(const QString& md5);
    void recacheCopy(const QString& md5);
    // The main thread's part of a save: the stored batch joins the history, the
    // user is told, and the batch goes to the cloud.
    void batchRefresh(const QList<CopyRef>& batch);
    using TextRefusal = Capture::TextRefusal;
    // Keeps a text given as if it had been copied (by a script): the length
    // limit and the keyword filter apply as to a copy, and a text stored already
    // comes to the top. Answers why it is not kept, or nothing with `digest` set;
    // the copy reaches the lists once the store has saved it.
    std::optional<TextRefusal> addText(const QString& text, QString* digest);
    // Why an image given by a script is not kept.
    enum class ImageRefusal {
        TextsOnly,   // the size limit is 0: no pictures or files are kept
        Unreadable,  // the file cannot be read
        NotAnImage,  // the file or the bytes hold no picture (of the type given)
        UnknownType, // pictures are kept as PNG, JPEG or TIFF only
        TooLarge,    // over the size limit
        Keyword,     // the file's name is a filtered keyword
    };
    // Keeps an image file as if it had been copied in a file manager, or a
    // picture's bytes of a MIME type as if a program had copied them: the size
    // limit applies, and the keyword filter to a file's name. A copy stored
    // already comes to the top. Answers why it is not kept, or nothing with
    // `digest` set; the copy reaches the lists once it is cached and stored.
    std::optional<ImageRefusal> addImageFile(const QString& path, QString* digest);
    std::optional<ImageRefusal> addImageData(const QByteArray& data, const QString& mimeType, QString* digest);
    void setKeywords(const QString& text);
    void setFilteredApps(const QString& text);
    // Whether the desktop tells which application is in front, without which
    // the application filter keeps nothing out.
    bool knowsFrontmostApplication() const;
    static std::optional<QString> imageSource(const QString& html);

    // ---- operations on copies
    std::optional<int> deleteCopy(const CopyRef& copy);
    bool deleteCopies(const QStringList& digests);
    // What refers to copies that left the store goes: their caches, their cloud
    // records, and what the store's log still holds of them (for expiry, which
    // deletes on the store writer).
    void forgetDeleted(const QStringList& digests);
    // Copies another computer of the account deleted: they go here with their
    // files, and nothing is sent to the cloud for them.
    bool deleteCopiesDeletedElsewhere(const QStringList& digests);
    // Copies dated after `now` (while the clock was ahead) are dated `now`, in
    // the store and the history, so that they do not stay above every new copy.
    void clampFutureDates(qint64 now);
    // Empties the clipboard; the watcher takes nothing of it. The window that
    // offers it asks first (ResetQuestions).
    void resetClipboard();
    // Clears the whole history, pinned copies too; the window asks first.
    bool resetDatabase();
    // Deletes every stored copy, loaded or not, with its cached files and, when
    // sync is on, its cloud record; pinned copies stay unless they go too.
    // False when the store refused.
    enum class PinnedCopies { Stay, Go };
    bool clearHistory(PinnedCopies pinned = PinnedCopies::Stay);
    // Pins or unpins stored copies (a digest the store does not hold is
    // skipped); false when the store refused.
    bool setPinned(const QStringList& digests, bool pinned);
    // Removes the cache folders of the copies in the background, in one operation.
    void removeCaches(const QStringList& digests);
    // The copies' files on disk.
    CopyCache& copyCache() { return cache_; }
    const CopyCache& copyCache() const { return cache_; }
    std::optional<QUrl> textFileURL(const CopyRef& copy);
    std::optional<QUrl> webURL(const CopyRef& copy) const;

    // ---- cloud sync: the engine's operations under the model's names; CloudSync
    // says what each does.
    bool isCloudSyncOn() const { return cloud_->isCloudSyncOn(); }
    void setCloudSyncOn(bool on) { cloud_->setCloudSyncOn(on); }
    void rememberCloudAccount(const QString& account) { cloud_->rememberCloudAccount(account); }
    void checkAccount(std::function<void(QString)> continuation, std::function<void(QString)> failure = {})
    {
        cloud_->checkAccount(std::move(continuation), std::move(failure));
    }
    void fetchSyncStatus(const QString& account, std::function<void(QString, int)> continuation)
    {
        cloud_->fetchSyncStatus(account, std::move(continuation));
    }
    void saveSyncStatus(const QString& account, int status) { cloud_->saveSyncStatus(account, status); }
    void applyAccountChange(const QString& account, int status) { cloud_->applyAccountChange(account, status); }
    static std::optional<CloudRecord> makeRecord(const QVariantMap& fields, const QString& recordType)
    {
        return CloudSync::makeRecord(fields, recordType);
    }
    void enqueueCloudOperation(const CloudOperationRef& operation) { cloud_->enqueueCloudOperation(operation); }
    void runQuery(const CloudPredicate& predicate, const QString& recordType, const std::optional<QStringList>& keys,
                  std::function<void(QList<CloudRecord>)> continuation)
    {
        cloud_->runQuery(predicate, recordType, keys, std::move(continuation));
    }
    void fetchFromCloud() { cloud_->fetchFromCloud(); }
    void applyFetchedRecords(const QMap<QString, CloudRecord>& records) { cloud_->applyFetchedRecords(records); }
    void removeFromCloud(const QStringList& digests) { cloud_->removeFromCloud(digests); }
    // For the quit (CloudSync::stop).
    void stopCloudSync(int msecs) { cloud_->stop(msecs); }
    CloudSync& cloudSync() { return *cloud_; }
    // Whether deleting a copy here deletes it on the account's other computers.
    bool isDeleteEverywhereOn() const;
    void setDeleteEverywhere(bool on);

    // ---- what the windows change
    // Puts a copy back on the clipboard (ClipboardWatcher::copyBack).
    bool copyBack(const CopyRef& copy);
    // Keeping the clipboard when the program that copied quits (`keepClipboard`;
    // ClipboardWatcher::keepHandedOverClipboard).
    void setKeepClipboard(bool on);
    // The change counts and the put-backs.
    const ClipboardWatcher& clipboardWatcher() const { return *watcher_; }

    // The loaded copies, newest first, as the windows show them.
    CopyHistory& history() { return history_; }
    const CopyHistory& history() const { return history_; }

    // ---- display texts and images; the completions run on q1
    void lengthText(const CopyRef& copy, std::function<void(QString)> completion);
    void displayText(const CopyRef& copy, std::function<void(QString)> completion);
    void thumbnailImage(const CopyRef& copy, std::function<void(std::optional<QImage>)> completion);
    // The same texts at once, from the copy as it is in memory, for a row that
    // is painted now.
    static QString lengthTextOf(const Copy& copy);
    QString displayTextOf(const Copy& copy) const;
    // The list thumbnail of a copy when an earlier thumbnailImage() has loaded it.
    std::optional<QImage> knownThumbnail(const CopyRef& copy) const;
    // The first second after `now` at which relativeDateText(created, ...) reads
    // otherwise.
    static qint64 nextRelativeDateChange(qint64 created, qint64 now);
    std::optional<QImage> menuThumbnail(const CopyRef& copy) const;
    static QString relativeDateText(qint64 created, qint64 now);
    static QString fileSizeText(const QString& path);
    static QString characterCountText(qint64 count);
    static std::optional<QString> plainText(const CopyRef& copy);
    qreal previewTextHeight(qreal width, const QString& text) const;
    // The font a text preview is set in and measured with.
    QFont previewFont() const;
    static QString thumbnailPath(const QString& path, int size);
    static QString monthKey(qint64 created);
    static QString appVersion();
    static void delay(double seconds, std::function<void()> work);

    // ---- state
    Settings d;
    Pasteboard* p = nullptr;
    Workspace* workspace = nullptr;
    UserNotifier* notifier = nullptr;
    Alerts* alerts = nullptr;
    ClipboardKeeper* keeper = nullptr;
    NotificationCenter* n = nullptr;
    const Variables& g;
    OperationQueue q0;
    OperationQueue q1;
    OperationQueue q2;
    OperationQueue q3;
    // While it runs, the watcher reads nothing from the clipboard.
    CapturePause capturePause;
    QStringList keywords;
    QStringList filteredApps;
    std::optional<QString> settingsPath;

signals:
    // The store writer has saved a batch of new copies; the history shows them.
    void privateContextSaved();
    // The cloud queue q3 has gone from idle to holding work; emitted on the
    // thread that added the work.
    void cloudWorkQueued();
    // `useICloud` has been turned on or off. Main thread.
    void cloudSyncChanged();
    // The cloud server refused the sign-in, for the reason given. Main thread.
    void cloudSignInFailed(const QString& problem);

private:
    // A number of seconds as whole seconds: any integer, or a finite floating-point
    // number cut to its whole part; nothing for other values.
    static std::optional<qint64> wholeSeconds(const QVariant& value);
    // `digest` is the data's; `address`, where the picture came from, is kept as
    // the copy's url; without one the url is the cached file, as for any image data.
    void captureImageData(const QByteArray& data, const QString& type, const QString& digest,
                          const QString& address = QString());
    // The width texts are laid out for in the lists.
    float displayWidth() const;
    // Deletes the copies from the store, the lists and the caches; the cloud
    // hears of it as `cloud` says.
    bool deleteStoredCopies(const QStringList& digests, CopyStore::CloudDeletion cloud);
    Capture::Rules captureRules() const;
    // The frontmost application is one whose copies are never taken.
    bool isFilteredSource() const;
    // Hands what a clipboard pass kept to the store writer; any thread.
    void storeKept(const Capture::Kept& kept);
    // Stores a text that passed the filters, or brings its copy to the top; answers its digest.
    QString keepText(const QString& text, qint64 created);
    void notifyBatch(const QList<CopyRef>& batch);

    // Tells the user which start-up step failed and where (an alert), then ends
    // the process with that message.
    [[noreturn]] void stopStarting(const QString& message, const QString& path, const QString& advice = {}) const;
    void loadSettings();
    void loadFirstCopies();
    // Runs on the store writer: stores one batch and hands it to the main thread.
    void saveBatch(const QList<Copy>& copies, const QString& failurePrefix, bool caching, AlreadyStored alreadyStored);
    // Makes the clipboard watcher over the pasteboard and the keeper.
    void makeClipboardWatcher();
    // Makes the host and the sync engine over the account's database.
    void makeCloudSync(std::shared_ptr<CloudDatabase> database);
    // The copies' values, for work on another thread.
    static QList<Copy> snapshotOf(const QList<CopyRef>& copies);

    std::unique_ptr<CopyStore> mainStore_;
    std::unique_ptr<CopyStore> writerStore_;
    OperationQueue writerQueue_;
    // Reads every page of the store once it is open.
    OperationQueue storeCheckQueue_;
    CopyCache cache_;
    // The clipboard watcher's view of the model; the watcher goes first.
    class WatcherHost;
    std::unique_ptr<ClipboardWatcherHost> watcherHost_;
    std::unique_ptr<ClipboardWatcher> watcher_;
    // Every queue of the model, those that hand work to others first.
    QList<OperationQueue*> queues_;
    QString storePath_;
    CopyHistory history_;
    // The sync engine's view of the model; the engine goes first.
    std::unique_ptr<CloudSyncHost> cloudHost_;
    std::unique_ptr<CloudSync> cloud_;
};
