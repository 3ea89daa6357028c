#include "store/TaskManager.h"

#include "base/Files.h"
#include "core/WholeNumber.h"
#include "platform/ActivationPolicy.h"
#include "platform/Alerts.h"
#include "platform/Console.h"
#include "platform/Pasteboard.h"
#include "platform/UserNotifier.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
TaskManager::Platform& installedPlatform()
{
    static TaskManager::Platform platform;
    return platform;
}

QString refusedStoreAdvice()
{
    return TaskManager::tr("Quillo has not changed the file. Move it elsewhere and start Quillo again to begin a "
                           "new, empty history; keep the file to save what it holds (the sqlite3 program's "
                           ".recover command reads what is left of a damaged one).");
}

QStringList withoutDuplicates(const QStringList& list)
{
    QStringList unique = list;
    unique.removeDuplicates();
    return unique;
}
} // namespace

void TaskManager::installPlatform(const Platform& platform)
{
    installedPlatform() = platform;
}

TaskManager& TaskManager::shared()
{
    static TaskManager* instance = new TaskManager(installedPlatform()); // lives until the process ends
    return *instance;
}

TaskManager::TaskManager(const Platform& platform, NotificationCenter& center)
    : p(platform.pasteboard), workspace(platform.workspace), notifier(platform.notifier), alerts(platform.alerts),
      keeper(platform.keeper), n(&center), g(Variables::shared()), q0("q0", OperationQueue::Kind::Main, 1),
      q1("q1", OperationQueue::Kind::Background, QThread::idealThreadCount()),
      q2("q2", OperationQueue::Kind::Background, 1), q3("q3", OperationQueue::Kind::Background, 4),
      writerQueue_("store writer", OperationQueue::Kind::Background, 1),
      storeCheckQueue_("store check", OperationQueue::Kind::LowPriority, 1), cache_(q0, q1, notifier, center)
{
    makeCloudSync(platform.cloud);
    makeClipboardWatcher();
    queues_ = {&storeCheckQueue_};
    queues_ += watcher_->queues();
    queues_ += {&writerQueue_, &q1, &q2, &q3, &q0};
    q3.setBecameBusy([this] { emit cloudWorkQueued(); });
    qCInfo(lcStore).noquote() << "Snapso Task Manager Launched";
}

TaskManager::~TaskManager()
{
    // Background work uses the store, which goes before the queues do.
    waitUntilIdle(5000);
}

bool TaskManager::settingIsOn(const QString& key) const
{
    return d.isOn(key);
}

qint64 TaskManager::integerValue(const QString& key) const
{
    return d.integer(key);
}

QString TaskManager::stringValue(const QString& key) const
{
    return d.text(key);
}

std::optional<qint64> TaskManager::integerSetting(const QVariant& value)
{
    return wholeNumber(value);
}

std::optional<qint64> TaskManager::wholeSeconds(const QVariant& value)
{
    if (const auto whole = integerSetting(value)) {
        return whole;
    }
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float) {
        return std::nullopt;
    }
    // 2^63 is the first double past the range; NaN fails both comparisons.
    const double seconds = std::trunc(value.toDouble());
    constexpr double limit = 9223372036854775808.0;
    if (!(seconds >= -limit && seconds < limit)) {
        return std::nullopt;
    }
    return qint64(seconds);
}

void TaskManager::launch()
{
    // Settings folder, named after the application id.
    const QString dataRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataRoot.isEmpty()) {
        stopStarting("ERROR: failed to get app support folder!", "$XDG_DATA_HOME");
    }
    const QString appId = QGuiApplication::desktopFileName();
    if (appId.isEmpty()) {
        stopStarting("ERROR: failed to get app bundle identifier!", dataRoot);
    }
    const QString dataFolder = dataRoot + "/" + appId;
    if (!makePrivateDirectory(dataFolder)) {
        stopStarting("ERROR: failed to create settings folder!", dataFolder);
    }
    settingsPath = dataFolder + "/" + g.settings;
    storePath_ = dataFolder + "/" + CopyStore::fileName;
    makeFilesPrivate(dataFolder);

    loadSettings();

    // Cache folders.
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cacheRoot.isEmpty()) {
        stopStarting("ERROR: failed to get file cache folder!", "$XDG_CACHE_HOME");
    }
    const QString fileCache = cacheRoot + "/" + appId + "/files";
    const QString textCache = cacheRoot + "/" + appId + "/texts";
    for (const QString& folder : {cacheRoot + "/" + appId, fileCache, textCache}) {
        if (!makePrivateDirectory(folder)) {
            stopStarting("ERROR: failed to create file & text cache folder!", folder);
        }
    }
    cache_.setFolders(fileCache, textCache, dataFolder);

    loadFirstCopies();

    // Without a taskbar entry the tray icon is the only way in: it shows, also
    // when a settings file edited by hand turned it off.
    if (settingIsOn(g.useMenulet) || settingIsOn(g.useHideAppIcon)) {
        q0.addOperation([this] { n->post(g.setupMenulet); });
    }
    if (settingIsOn(g.useHideAppIcon)) {
        q0.addOperation([] { ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Accessory); });
    }

    connect(&d, &Settings::changed, this, [this](const QString& key) {
        if (key == g.keepClipboard) {
            watcher_->applyClipboardKeeping();
        }
    });
    watcher_->start(g.checkInterval);
    // The account, and at its end a download of what is new in the cloud.
    cloud_->launch();
}

void TaskManager::loadFirstCopies()
{
    // The copies of about the last three months, newest first, and after them
    // the pinned copies older than those, so that they can be reached. The
    // window needs only the first screens of them; the rest is read on the
    // writer's connection meanwhile and follows, most of the first load's time.
    // A store that cannot be read is not shown as an empty history.
    CopyStore& store = managedObjectContext();
    const qint64 since = fetchStartDate();
    Outcome<QList<CopyRef>> newest = store.fetchNewest(since, g.firstRowsFetchCount);
    const Outcome<QStringList> pinned = newest ? store.pinnedDigests() : newest.failure();
    if (!pinned) {
        stopStarting("Unresolved error!", storePath_ + ": " + pinned.failure().message);
    }
    if (newest->size() < g.firstRowsFetchCount) {
        const Outcome<QList<CopyRef>> olderPinned = store.fetchPinnedBefore(since);
        if (!olderPinned) {
            stopStarting("Unresolved error!", storePath_ + ": " + olderPinned.failure().message);
        }
        newest->append(*olderPinned);
        history_.load(*std::move(newest), *pinned);
        return;
    }
    // Copies of the oldest first row's second may be among the rest too.
    const qint64 until = newest->last()->created;
    const int restLimit = g.maxFetchCount
                          - int(std::count_if(newest->cbegin(), newest->cend(),
                                              [&](const CopyRef& copy) { return copy->created > until; }));
    history_.loadFirstRows(*std::move(newest), *pinned);
    performOnPrivateContext([this, since, until, restLimit] {
        CopyStore& writer = privateManagedObjectContext();
        Outcome<QList<CopyRef>> rest = writer.fetchNewest(since, restLimit, until);
        if (rest) {
            const qint64 loadedSince = rest->size() < restLimit ? since : rest->last()->created;
            const Outcome<QList<CopyRef>> olderPinned = writer.fetchPinnedBefore(loadedSince);
            rest = olderPinned ? Outcome<QList<CopyRef>>(*rest + *olderPinned) : olderPinned.failure();
        }
        if (!rest) {
            q0.addOperation([this, reason = rest.failure().message] {
                stopStarting("Unresolved error!", storePath_ + ": " + reason);
            });
            return;
        }
        q0.addOperation([this, rest = *std::move(rest)] { history_.loadRest(rest); });
    });
}

void TaskManager::stopStarting(const QString& message, const QString& path, const QString& advice) const
{
    const QString text = message + " " + path;
    if (alerts && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        alerts->runModal(text, advice.isEmpty() ? tr("Quillo cannot run without it and stops now.") : advice,
                         {tr("Quit")});
    }
    fatalError(text);
}

void TaskManager::loadSettings()
{
    const bool installedBefore = QFileInfo::exists(*settingsPath);
    d.load(*settingsPath);
    // Carrying deletions to the other computers is on for new installs only:
    // where deleting a copy here never touched them, it still does not.
    if (installedBefore && !d.contains(g.deleteEverywhere)) {
        d.insert(g.deleteEverywhere, qint64(0));
    }
    d.insertDefaults();
    keywords = d.textList(g.keywords);
    filteredApps = d.textList(g.filteredApps);
}

bool TaskManager::saveSettings()
{
    if (!settingsPath) {
        return false;
    }
    d.insert(g.keywords, withoutDuplicates(keywords));
    d.insert(g.filteredApps, withoutDuplicates(filteredApps));
    if (const Done saved = d.save(*settingsPath); !saved) {
        const QString error = saved.failure().message;
        qCWarning(lcStore).noquote() << "failed to write settings to " + *settingsPath + ": " + error;
        cache_.storageFailed(*settingsPath, error);
        return false;
    }
    cache_.storageWorks(*settingsPath);
    return true;
}

qint64 TaskManager::fetchStartDate()
{
    return fetchStartDate(QDateTime::currentSecsSinceEpoch());
}

qint64 TaskManager::fetchStartDate(qint64 nowSeconds)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(nowSeconds);
    const QDateTime start = now.addMonths(-3).addDays(1);
    return (start.isValid() ? start : now).toSecsSinceEpoch();
}

CopyStore& TaskManager::managedObjectContext()
{
    static QMutex openMutex;
    QMutexLocker lock(&openMutex);
    if (!mainStore_) {
        if (storePath_.isEmpty()) {
            stopStarting("ERROR: failed to create folder for database!", "$XDG_DATA_HOME");
        }
        auto store = std::make_unique<CopyStore>();
        Done opened = ensurePrivateFile(storePath_);
        if (opened) {
            opened = store->open(storePath_, CopyStore::Check::Header);
        }
        if (!opened) {
            lock.unlock(); // the alert runs events, which may open the store too
            const QString reason =
                QFileInfo::exists(storePath_) ? opened.failure().message : tr("it cannot be created");
            stopStarting("Unresolved error!", storePath_ + ": " + reason,
                         opened.failure().kind == Failure::Kind::Refused ? refusedStoreAdvice() : QString());
        }
        mainStore_ = std::move(store);
        // The window need not wait for every page of the store to be read: that
        // runs in the background, and the first write waits for it. It reads the
        // whole file, so it yields to start-up: on a machine of two cores it
        // would otherwise take turns with the window and the X server.
        storeCheckQueue_.addOperation(
            [this, store = mainStore_.get()] {
                if (const Done whole = store->verifyContents(); !whole) {
                    q0.runSoon([this, reason = whole.failure().message] {
                        stopStarting("Unresolved error!", storePath_ + ": " + reason, refusedStoreAdvice());
                    });
                }
            },
            QualityOfService::UserInitiated);
    }
    return *mainStore_;
}

CopyStore& TaskManager::privateManagedObjectContext()
{
    managedObjectContext(); // the file and its table exist once the main connection is open
    static QMutex openMutex;
    QMutexLocker lock(&openMutex);
    if (!writerStore_) {
        auto store = std::make_unique<CopyStore>();
        if (const Done opened = store->open(storePath_, CopyStore::Check::Skip); !opened) {
            lock.unlock();
            stopStarting("Unresolved error!", storePath_ + ": " + opened.failure().message);
        }
        store->followChecksOf(*mainStore_);
        writerStore_ = std::move(store);
    }
    return *writerStore_;
}

void TaskManager::performOnPrivateContext(std::function<void()> work)
{
    writerQueue_.addOperation(std::move(work), QualityOfService::UserInitiated);
}

void TaskManager::closeStore(int msecs)
{
    if (!waitUntilIdle(msecs)) {
        qCWarning(lcStore).noquote() << "the store stays open: work is still queued";
        return;
    }
    if (!mainStore_) {
        return;
    }
    if (const Done written = managedObjectContext().checkpoint(); !written) {
        qCWarning(lcStore).noquote() << "failed to write the store's log into its file: " + written.failure().message;
    }
    writerStore_.reset();
    mainStore_.reset();
}

void TaskManager::insertCopy(const QString& md5, const QString& content, const QString& url, const QString& curl)
{
    const Copy copy{content, QDateTime::currentSecsSinceEpoch(), curl, md5, url};
    performOnPrivateContext([this, copy] { saveBatch({copy}, "failed to save data: ", false, AlreadyStored::Bump); });
}

void TaskManager::insertCopies(const QList<QVariantMap>& entries, bool caching, AlreadyStored alreadyStored)
{
    QList<Copy> copies;
    const QStringList textKeys = {"md5", "content", "url", "curl"};
    for (const QVariantMap& entry : entries) {
        const std::optional<qint64> created = wholeSeconds(entry.value("created"));
        const bool wellFormed = created && std::all_of(textKeys.begin(), textKeys.end(), [&](const QString& key) {
                                    return entry.value(key).typeId() == QMetaType::QString;
                                });
        if (wellFormed) {
            copies.append(Copy{entry.value("content").toString(), *created, entry.value("curl").toString(),
                               entry.value("md5").toString(), entry.value("url").toString()});
        }
    }
    insertCopies(copies, caching, alreadyStored);
}

void TaskManager::insertCopies(const QList<Copy>& batch, bool caching, AlreadyStored alreadyStored)
{
    // One digest, one copy: the store keeps the first entry of a digest, and so
    // does the batch that the lists and the notification see.
    QList<Copy> copies;
    QSet<QString> digests;
    for (const Copy& copy : batch) {
        if (!digests.contains(copy.md5)) {
            digests.insert(copy.md5);
            copies.append(copy);
        }
    }
    performOnPrivateContext([this, copies, caching, alreadyStored] {
        saveBatch(copies, "failed to batch saving: ", caching, alreadyStored);
    });
}

void TaskManager::saveBatch(const QList<Copy>& batch, const QString& failurePrefix, bool caching,
                            AlreadyStored alreadyStored)
{
    // A copy is stored with its cached file and thumbnails, or not at all.
    QList<Copy> copies;
    for (const Copy& copy : batch) {
        if (!caching || cache_.cacheRawFile(copy.md5, copy.url, copy.curl)) {
            copies.append(copy);
        }
    }
    // A digest stored meanwhile (the same text copied twice within a moment, each
    // pass finding it not yet stored) is not new: a capture bumps it instead.
    const CopyStore::PendingDeletion deleted =
        alreadyStored == AlreadyStored::Keep ? CopyStore::PendingDeletion::Skip : CopyStore::PendingDeletion::Store;
    const Outcome<QStringList> inserted =
        copies.isEmpty() ? QStringList() : privateManagedObjectContext().insertCopies(copies, deleted);
    const bool saved = !copies.isEmpty() && inserted;
    if (!inserted) {
        const QString error = inserted.failure().message;
        qCWarning(lcStore).noquote() << failurePrefix + error;
        cache_.storageFailed(storePath_, error);
    } else if (saved) {
        cache_.storageWorks(storePath_);
    }
    const QStringList storedBefore = inserted.value_or({});
    QList<Copy> stored;
    if (saved) {
        std::copy_if(copies.begin(), copies.end(), std::back_inserter(stored),
                     [&](const Copy& copy) { return !storedBefore.contains(copy.md5); });
    }
    const QStringList bumped = alreadyStored == AlreadyStored::Bump ? storedBefore : QStringList();
    // The history belongs to the main thread: hand the saved batch over there.
    // The bumps follow the refresh of any earlier batch, which may hold their copies.
    q0.addOperation([this, stored, bumped] {
        if (!stored.isEmpty()) {
            QList<CopyRef> batch;
            for (const Copy& copy : stored) {
                batch.append(std::make_shared<Copy>(copy));
            }
            emit privateContextSaved();
            batchRefresh(batch);
        }
        for (const QString& md5 : bumped) {
            bumpCopy(md5);
        }
    });
}

bool TaskManager::hasPendingWork() const
{
    if (watcher_->hasPendingWork()) {
        return true;
    }
    return std::any_of(queues_.begin(), queues_.end(),
                       [](const OperationQueue* queue) { return queue->operationCount() > 0; });
}

bool TaskManager::waitUntilIdle(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    // Work on one queue adds work to others, so go round until all are empty at once.
    while (true) {
        bool idle = true;
        for (OperationQueue* queue : queues_) {
            if (queue->operationCount() > 0) {
                idle = false;
                if (!queue->waitUntilAllOperationsAreFinished(int(qMax<qint64>(0, deadline.remainingTime())))) {
                    return false;
                }
            }
        }
        QCoreApplication::processEvents();
        if (idle) {
            return true;
        }
    }
}
