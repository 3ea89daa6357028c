#include "store/TaskManager.h"

#include "platform/ActivationPolicy.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

namespace {
TaskManager::Platform& installedPlatform()
{
    static TaskManager::Platform platform;
    return platform;
}

// JSON keeps every number as a double; settings hold whole numbers, so give them
// back their integer type and readers can test for the integer 1.
QVariant settingFromJson(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        const auto whole = static_cast<qint64>(number);
        return static_cast<double>(whole) == number ? QVariant(whole) : QVariant(number);
    }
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
    : p(platform.pasteboard), workspace(platform.workspace), notifier(platform.notifier),
      alerts(platform.alerts), n(&center), g(Variables::shared()),
      q0("q0", OperationQueue::Kind::Main, 1),
      q1("q1", OperationQueue::Kind::Background, QThread::idealThreadCount()),
      q2("q2", OperationQueue::Kind::Background, 1), q3("q3", OperationQueue::Kind::Background, 4),
      writerQueue_("store writer", OperationQueue::Kind::Background, 1),
      captureQueue_("capture", OperationQueue::Kind::Background, 1)
{
    // What is on the clipboard when the program starts is never captured, and it
    // is there to reset unless the clipboard is empty.
    changeCount = p ? p->changeCount() : 0;
    lastResetCount = p && !p->types().isEmpty() ? changeCount - 1 : changeCount;
    say("Snapso Task Manager Launched");
}

TaskManager::~TaskManager()
{
    // Background work uses the store, which goes before the queues do.
    waitUntilIdle(5000);
}

bool TaskManager::settingIsOn(const QString& key) const
{
    return integerSetting(d.value(key)) == 1;
}

std::optional<qint64> TaskManager::integerSetting(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

void TaskManager::launch()
{
    // Settings folder, named after the application id.
    const QString dataRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataRoot.isEmpty()) {
        fatalError("ERROR: failed to get app support folder!");
    }
    const QString appId = QGuiApplication::desktopFileName();
    if (appId.isEmpty()) {
        fatalError("ERROR: failed to get app bundle identifier!");
    }
    const QString dataFolder = dataRoot + "/" + appId;
    if (!makePrivateDirectory(dataFolder)) {
        fatalError("ERROR: failed to create settings folder!");
    }
    settingsPath = dataFolder + "/" + g.settings;
    storePath_ = dataFolder + "/snapso.sqlite";
    makeFilesPrivate(dataFolder);

    loadSettings();
    applyDefaultSettings();

    // Cache folders.
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cacheRoot.isEmpty()) {
        fatalError("ERROR: failed to get file cache folder!");
    }
    fileCachePath = cacheRoot + "/" + appId + "/files";
    textCachePath = cacheRoot + "/" + appId + "/texts";
    if (!makePrivateDirectory(cacheRoot + "/" + appId) || !makePrivateDirectory(*fileCachePath)
        || !makePrivateDirectory(*textCachePath)) {
        fatalError("ERROR: failed to create file & text cache folder!");
    }

    // First load: the copies of about the last three months, newest first.
    boards = managedObjectContext().fetchNewest(fetchStartDate(), g.maxFetchCount);
    n->post(g.reloadCopyTable);

    if (settingIsOn(g.useMenulet)) {
        q0.addOperation([this] { n->post(g.setupMenulet); });
    }
    if (settingIsOn(g.useHideAppIcon)) {
        q0.addOperation([] { ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Accessory); });
    }

    boardsTimer_.setInterval(int(g.checkInterval * 1000));
    connect(&boardsTimer_, &QTimer::timeout, this, &TaskManager::checkBoards);
    boardsTimer_.start();
    tableTimer_.setInterval(int(g.checkIntervalMid * 1000));
    connect(&tableTimer_, &QTimer::timeout, this, &TaskManager::checkTable);
    tableTimer_.start();
    // The poll above is the safety net; a change the clipboard reports is
    // handled at once.
    if (p) {
        connect(p, &Pasteboard::changed, this, &TaskManager::checkBoards, Qt::QueuedConnection);
    }
}

void TaskManager::loadSettings()
{
    QFile file(*settingsPath);
    if (!file.exists()) {
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (!document.isObject()) {
        // Keep the unreadable file beside the new one: quitting writes the settings
        // afresh, and what the user had must not vanish with it.
        const QString kept = *settingsPath + ".unreadable";
        QFile::remove(kept);
        QFile::copy(*settingsPath, kept);
        say("failed to read settings, kept as " + kept + ": "
            + (file.error() != QFile::NoError ? file.errorString() : error.errorString()));
        return;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        d.insert(it.key(), settingFromJson(it.value()));
    }
    for (auto [key, list] : {std::pair{g.keywords, &keywords}, std::pair{g.filteredApps, &filteredApps}}) {
        const QVariant value = d.value(key);
        if (value.typeId() == QMetaType::QStringList && !value.toStringList().isEmpty()) {
            *list = value.toStringList();
        }
    }
}

void TaskManager::applyDefaultSettings()
{
    const std::pair<QString, QVariant> defaults[] = {
        {g.useNotification, qint64(0)}, {g.useLargeFont, qint64(0)},  {g.useMenulet, qint64(0)},
        {g.useKeywordsFilter, qint64(0)}, {g.useAppsFilter, qint64(0)}, {g.useHideAppIcon, qint64(0)},
        {g.sizeLimits, qint64(0)},      {g.wordLimits, qint64(2000)}, {g.useICloud, qint64(0)},
        {g.iCloudAccount, QString()},   {g.lastICloudAccount, QString()},
    };
    for (const auto& [key, value] : defaults) {
        if (!d.contains(key)) {
            d.insert(key, value);
        }
    }
}

void TaskManager::saveSettings()
{
    if (settingsPath) {
        d.insert(g.keywords, withoutDuplicates(keywords));
        d.insert(g.filteredApps, withoutDuplicates(filteredApps));
        const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(d)).toJson();
        if (!writeFileAtomically(*settingsPath, json)) {
            say("failed to write settings to " + *settingsPath);
        }
    }
}

qint64 TaskManager::fetchStartDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime start = now.addMonths(-3).addDays(1);
    return (start.isValid() ? start : now).toSecsSinceEpoch();
}

CopyStore& TaskManager::managedObjectContext()
{
    static QMutex openMutex;
    QMutexLocker lock(&openMutex);
    if (!mainStore_) {
        if (storePath_.isEmpty()) {
            fatalError("ERROR: failed to create folder for database!");
        }
        auto store = std::make_unique<CopyStore>();
        if (!ensurePrivateFile(storePath_) || !store->open(storePath_)) {
            fatalError("Unresolved error! " + store->lastError() + " (" + storePath_ + ")");
        }
        mainStore_ = std::move(store);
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
        if (!store->open(storePath_)) {
            fatalError("Unresolved error! " + store->lastError() + " (" + storePath_ + ")");
        }
        writerStore_ = std::move(store);
    }
    return *writerStore_;
}

void TaskManager::performOnPrivateContext(std::function<void()> work)
{
    writerQueue_.addOperation(std::move(work), QualityOfService::UserInitiated);
}

void TaskManager::insertCopy(const QString& md5, const QString& content, const QString& url, const QString& curl)
{
    const Copy copy{content, QDateTime::currentSecsSinceEpoch(), curl, md5, url};
    performOnPrivateContext([this, copy] { saveBatch({copy}, "failed to save data: ", false); });
}

void TaskManager::insertCopies(const QList<QVariantMap>& entries, bool caching)
{
    QList<Copy> copies;
    const QStringList textKeys = {"md5", "content", "url", "curl"};
    for (const QVariantMap& entry : entries) {
        const QVariant created = entry.value("created");
        const bool wellFormed = integerSetting(created).has_value()
            && std::all_of(textKeys.begin(), textKeys.end(),
                           [&](const QString& key) { return entry.value(key).typeId() == QMetaType::QString; });
        if (!wellFormed) {
            continue;
        }
        copies.append(Copy{entry.value("content").toString(), created.toLongLong(),
                           entry.value("curl").toString(), entry.value("md5").toString(),
                           entry.value("url").toString()});
    }
    performOnPrivateContext([this, copies, caching] { saveBatch(copies, "failed to batch saving: ", caching); });
}

void TaskManager::saveBatch(const QList<Copy>& copies, const QString& failurePrefix, bool caching)
{
    if (caching) {
        for (const Copy& copy : copies) {
            cacheRawFile(copy.md5, copy.url, copy.curl);
        }
    }
    const bool saved = !copies.isEmpty() && privateManagedObjectContext().insertCopies(copies);
    if (!copies.isEmpty() && !saved) {
        say(failurePrefix + privateManagedObjectContext().lastError());
    }
    // The lists belong to the main thread: hand the saved batch over there.
    q0.addOperation([this, copies, saved] {
        latest.clear();
        if (!saved) {
            return;
        }
        for (const Copy& copy : copies) {
            latest.append(std::make_shared<Copy>(copy));
        }
        emit privateContextSaved();
    });
}

bool TaskManager::waitUntilIdle(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    OperationQueue* queues[] = {&captureQueue_, &writerQueue_, &q1, &q2, &q3, &q0};
    // Work on one queue adds work to others, so go round until all are empty at once.
    while (true) {
        bool idle = true;
        for (OperationQueue* queue : queues) {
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

void TaskManager::runOnMainThread(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
    }
}
