// Capture's model half: what the clipboard watcher's passes and the scripts keep
// goes into the store, with the filters in front; a re-copied item is made the
// newest copy instead of being stored twice.

#include "store/TaskManager.h"

#include "core/ImageSource.h"
#include "core/TextBounds.h"
#include "base/Logging.h"
#include "base/Files.h"
#include "platform/UserNotifier.h"
#include "platform/Workspace.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <algorithm>
#include <limits>
#include <torven/TVNCore.h>

namespace {
constexpr qsizetype kMaxNotifiedCharacters = 1000;

} // namespace

// The clipboard watcher sees the model through this host.
class TaskManager::WatcherHost : public ClipboardWatcherHost {
public:
    explicit WatcherHost(TaskManager& tm) : tm(tm) {}

    OperationQueue& mainQueue() override { return tm.q0; }
    OperationQueue& storeWriterQueue() override { return tm.writerQueue_; }
    Capture::Rules captureRules() const override { return tm.captureRules(); }
    bool isFilteredSource() const override { return tm.isFilteredSource(); }
    bool isCapturePaused() const override { return tm.capturePause.isPaused(); }
    bool keepsClipboard() const override { return tm.settingIsOn(tm.g.keepClipboard); }
    QString fileCachePath() const override { return tm.cache_.fileFolder().value_or(QString()); }
    bool bumpIfStored(const QString& md5) override { return tm.copyExists(md5, true); }
    void storeKept(const Capture::Kept& kept) override { tm.storeKept(kept); }
    std::optional<Copy> storedCopy(const QString& md5) override
    {
        return tm.managedObjectContext().fetchCopy(md5).value_or(std::nullopt);
    }

private:
    TaskManager& tm;
};

void TaskManager::makeClipboardWatcher()
{
    watcherHost_ = std::make_unique<WatcherHost>(*this);
    watcher_ = std::make_unique<ClipboardWatcher>(p, keeper, *watcherHost_);
}

void TaskManager::checkBoards()
{
    watcher_->checkBoards();
}

Capture::Rules TaskManager::captureRules() const
{
    return {integerValue(g.wordLimits), settingIsOn(g.useKeywordsFilter), keywords,
            integerValue(g.sizeLimits) * 1048576};
}

bool TaskManager::isFilteredSource() const
{
    return Capture::isFilteredSource(workspace ? workspace->frontmostApplication() : std::nullopt,
                                     settingIsOn(g.useAppsFilter), filteredApps);
}

bool TaskManager::knowsFrontmostApplication() const
{
    return workspace && workspace->knowsFrontmostApplication();
}

void TaskManager::storeKept(const Capture::Kept& kept)
{
    if (kept.text) {
        insertCopies(QList<Copy>{*kept.text}, true);
    }
    if (kept.picture) {
        captureImageData(kept.picture->data, kept.picture->type, kept.digest, kept.picture->address);
    }
    if (!kept.files.isEmpty()) {
        insertCopies(kept.files, true);
    }
}

QString TaskManager::keepText(const QString& text, qint64 created)
{
    const QString digest = TVNCore::md5FromString(text);
    if (!copyExists(digest, true)) {
        insertCopies(QList<Copy>{Copy{text, created, QString(), digest, QString()}}, true);
    }
    return digest;
}

std::optional<TaskManager::TextRefusal> TaskManager::addText(const QString& text, QString* digest)
{
    const std::optional<TextRefusal> refusal = Capture::textRefusal(text, captureRules());
    if (!refusal) {
        *digest = keepText(text, QDateTime::currentSecsSinceEpoch());
    }
    return refusal;
}

std::optional<TaskManager::ImageRefusal> TaskManager::addImageFile(const QString& path, QString* digest)
{
    const Capture::Rules rules = captureRules();
    if (rules.sizeLimit <= 0) {
        return ImageRefusal::TextsOnly;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return ImageRefusal::Unreadable;
    }
    if (file.size() > rules.sizeLimit) {
        return ImageRefusal::TooLarge;
    }
    if (QImageReader::imageFormat(&file).isEmpty()) {
        return ImageRefusal::NotAnImage;
    }
    if (rules.keywordFilterOn && rules.keywords.contains(QFileInfo(path).fileName())) {
        return ImageRefusal::Keyword;
    }
    // As a file manager's copy of that one file.
    Capture::Offered offered;
    offered.firstType = g.typeFileURL;
    offered.imageFiles = {QUrl::fromLocalFile(path)};
    const Capture::Kept kept =
        Capture::keep(offered, rules, QDateTime::currentSecsSinceEpoch(), cache_.fileFolder().value_or(QString()),
                      [this](const QString& md5) { return copyExists(md5, true); });
    if (kept.digest.isEmpty()) {
        return ImageRefusal::Unreadable; // changed or gone since it was looked at
    }
    if (!kept.files.isEmpty()) {
        insertCopies(kept.files, true);
    }
    *digest = kept.digest;
    return std::nullopt;
}

std::optional<TaskManager::ImageRefusal> TaskManager::addImageData(const QByteArray& data, const QString& mimeType,
                                                                   QString* digest)
{
    const QHash<QString, std::pair<QString, const char*>> kept = {
        {"image/png", {g.typePNG, "PNG"}}, {"image/jpeg", {g.typeJPEG, "JPEG"}}, {"image/tiff", {g.typeTIFF, "TIFF"}}};
    const qint64 sizeLimit = captureRules().sizeLimit;
    if (sizeLimit <= 0) {
        return ImageRefusal::TextsOnly;
    }
    if (!kept.contains(mimeType)) {
        return ImageRefusal::UnknownType;
    }
    if (data.size() > sizeLimit) {
        return ImageRefusal::TooLarge;
    }
    const auto& [type, format] = kept.value(mimeType);
    if (QImage::fromData(data, format).isNull()) {
        return ImageRefusal::NotAnImage;
    }
    *digest = TVNCore::md5StringFromData(data);
    captureImageData(data, type, *digest);
    return std::nullopt;
}

void TaskManager::captureImageData(const QByteArray& data, const QString& type, const QString& digest,
                                   const QString& address)
{
    q1.addOperation(
        [this, data, type, digest, address] {
            QImage image;
            if (!image.loadFromData(data)) {
                return;
            }
            if (copyExists(digest, true)) {
                return;
            }
            const QString extension = type.mid(type.lastIndexOf('.') + 1);
            const QString fileName = digest + "." + extension;
            const QString path = cache_.cachePath(digest, fileName);
            // A copy is stored with its files or not at all. The list shows a
            // thumbnail for every image, so they are made now.
            Done written = writeFileAtomically(path, data);
            if (written) {
                written = cache_.makeThumbnails(digest, path, image);
            }
            if (!written) {
                const QString error = written.failure().message;
                qCWarning(lcCapture).noquote() << "failed to write image to cache folder: " + path + ": " + error;
                cache_.storageFailed(path, error);
                return;
            }
            cache_.storageWorks(path);
            insertCopy(digest, fileName, address.isEmpty() ? path : address, path);
        },
        QualityOfService::UserInitiated);
}

bool TaskManager::copyExists(const QString& md5, bool bump)
{
    const Outcome<int> count = managedObjectContext().countCopies(md5);
    if (!count) {
        // Taken as not stored: an insert finds the digest there all the same and keeps one row.
        qCWarning(lcCapture).noquote() << "failed to read the store: " + count.failure().message;
        return false;
    }
    if (*count == 0) {
        return false;
    }
    if (bump) {
        bumpCopy(md5);
    }
    return true;
}

void TaskManager::bumpCopy(const QString& md5)
{
    q2.addOperation(
        [this, md5] {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (const Done updated = managedObjectContext().updateCreated(md5, now); !updated) {
                qCWarning(lcCapture).noquote() << "failed to update in database: " + updated.failure().message;
                return;
            }
            // A copy older than the loaded months is fetched, so that copying it
            // again brings it to the top like any other; one that cannot be read
            // comes up at the next start.
            const std::optional<Copy> stored = managedObjectContext().fetchCopy(md5).value_or(std::nullopt);
            q0.addOperation([this, md5, now, stored] { history_.bump(md5, now, stored); });
            recacheCopy(md5);
        },
        QualityOfService::Utility);
}

void TaskManager::recacheCopy(const QString& md5)
{
    q1.addOperation(
        [this, md5] {
            // A copy that cannot be read is re-cached when it is next copied.
            if (const std::optional<Copy> copy = managedObjectContext().fetchCopy(md5).value_or(std::nullopt)) {
                cache_.recacheCopy(*copy);
            }
        },
        QualityOfService::Background);
}

void TaskManager::batchRefresh(const QList<CopyRef>& batch)
{
    qCDebug(lcCapture).noquote() << "batch refreshing UI for database changes...";
    // The history belongs to the main thread: the batch is merged and announced
    // there in one step.
    auto refresh = Operation::create(
        [this, batch] {
            watcher_->holdPasses();
            history_.merge(batch);
            watcher_->releasePasses();
            notifyBatch(batch);
        },
        QualityOfService::UserInitiated);
    // Copies change on the main thread only: the upload takes the batch and the
    // setting as they are now, and turns them into records off the main thread.
    auto upload = Operation::create(
        [this, snapshot = snapshotOf(batch), syncOn = isCloudSyncOn()] { cloud_->uploadToCloud(snapshot, syncOn); },
        QualityOfService::Background);
    upload->addDependency(refresh);
    q0.addOperation(refresh);
    q2.addOperation(upload);
}

void TaskManager::notifyBatch(const QList<CopyRef>& batch)
{
    if (!settingIsOn(g.useNotification) || batch.isEmpty() || !notifier) {
        return;
    }
    if (batch.size() == 1) {
        // A notification shows a few lines; its server lays out what it is sent.
        notifier->deliver(tr("New copy collected."),
                          TextBounds::forLayout(batch.first()->content, kMaxNotifiedCharacters));
    } else {
        notifier->deliver(tr("You have ") + QString::number(batch.size()) + tr(" new copies collected."),
                          tr("Click here to preview."));
    }
}

namespace {
void replaceList(QStringList& list, const QString& text)
{
    list.clear();
    for (const QString& piece : text.split(',')) {
        const QString lowered = piece.toLower();
        if (!list.contains(lowered)) {
            list.append(lowered);
        }
    }
}
} // namespace

void TaskManager::setKeywords(const QString& text)
{
    replaceList(keywords, text);
}

void TaskManager::setFilteredApps(const QString& text)
{
    replaceList(filteredApps, text);
}

std::optional<QString> TaskManager::imageSource(const QString& html)
{
    return ::imageSource(html);
}
