// The clipboard watcher: one pass per clipboard change turns new texts, image
// data and image files into copies, with the filters in front; a re-copied item
// is made the newest copy instead of being stored twice.

#include "store/TaskManager.h"

#include "core/ImageSource.h"
#include "core/TextBounds.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Pasteboard.h"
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

QImage loadImage(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}
} // namespace

void TaskManager::checkBoards()
{
    if (!p) {
        return;
    }
    // A change that arrives while new copies are merged gets its pass as soon
    // as the merge ends: the change count is left alone until then.
    if (isRefresh) {
        checkAfterMerge_ = true;
        return;
    }
    const int count = p->changeCount();
    if (changeCount == count) {
        return;
    }
    qCDebug(lcCapture).noquote() << "checking boards...";
    // The clipboard is read in the background where it can be: a large content
    // or an owner that stopped answering must not hold up the main thread. Each
    // change gets its own pass, in order. The read comes first and is handed on
    // at once: at a fast pace the owner's next change replaces what is not read
    // by then. What is read is kept in the background either way.
    if (capturePause.isPaused() || isFilteredSource()) {
        decideContent(count, QString());
    } else {
        const Capture::Rules rules = captureRules();
        const qint64 created = QDateTime::currentSecsSinceEpoch();
        const auto readAndKeep = [this, rules, created, count] {
            const std::unique_ptr<PasteboardOffer> offer = p->currentOffer();
            std::optional<Capture::Offered> offered = Capture::read(*offer, rules);
            if (offered) {
                captureQueue_.addOperation([this, offered = std::move(*offered), rules, created,
                                            count] { storeKept(offered, rules, created, count); },
                                           QualityOfService::UserInitiated);
            } else if (!offer->types().isEmpty()) {
                runSoonOnMainThread([this, count] { decideContent(count, QString()); });
            }
        };
        if (p->readsOnMainThreadOnly()) {
            readAndKeep();
        } else {
            clipboardReadQueue_.addOperation(readAndKeep, QualityOfService::UserInitiated);
        }
    }
    changeCount = count;
    emit clipboardCountsChanged();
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

void TaskManager::storeKept(const Capture::Offered& offered, const Capture::Rules& rules, qint64 created, int change)
{
    const Capture::Kept kept = Capture::keep(offered, rules, created, fileCachePath.value_or(QString()),
                                             [this](const QString& md5) { return copyExists(md5, true); });
    if (kept.text) {
        insertCopies(QList<Copy>{*kept.text}, true);
    }
    if (kept.picture) {
        captureImageData(kept.picture->data, kept.picture->type, kept.digest, kept.picture->address);
    }
    if (!kept.files.isEmpty()) {
        insertCopies(kept.files, true);
    }
    runSoonOnMainThread([this, change, digest = kept.digest] { decideContent(change, digest); });
}

void TaskManager::decideContent(int change, const QString& digest)
{
    // Passes end in order, but one that refuses as it reads may tell before an
    // earlier one that stores.
    if (change >= ownerContent_.change) {
        ownerContent_ = {change, digest};
    }
}

std::optional<QString> TaskManager::keptContent(int change) const
{
    if (ownerContent_.change != change || ownerContent_.digest.isEmpty()) {
        return std::nullopt;
    }
    return ownerContent_.digest;
}

void TaskManager::afterPasses(std::function<void()> work)
{
    // Each queue hands on to the next once what it holds now is done.
    const auto after = [](OperationQueue& queue, std::function<void()> next) -> std::function<void()> {
        return [&queue, next] { queue.addOperation(next, QualityOfService::UserInitiated); };
    };
    after(clipboardReadQueue_, after(captureQueue_, after(writerQueue_, after(q0, std::move(work)))))();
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
        Capture::keep(offered, rules, QDateTime::currentSecsSinceEpoch(), fileCachePath.value_or(QString()),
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

// What a quitting program's clipboard may make the program hold: of each target
// what capture would read of its kind, and twice the largest of them in all.
ClipboardKeeper::Limits TaskManager::keepingLimits() const
{
    // While capture is paused nothing of a clipboard is read, handed over or not.
    if (capturePause.isPaused()) {
        return {};
    }
    const qsizetype textBytes = TextBounds::maxUtf8Bytes(integerValue(g.wordLimits));
    const qsizetype dataBytes = std::max<qsizetype>(Capture::kMaxMarkupBytes, integerValue(g.sizeLimits) * 1048576);
    return {textBytes, dataBytes, textBytes + 2 * dataBytes};
}

void TaskManager::keepHandedOverClipboard(const HandedOverClipboard& clipboard)
{
    if (!p || !settingIsOn(g.keepClipboard) || clipboard.content.isEmpty()) {
        return;
    }
    const auto readMarker = [&clipboard]() -> std::optional<QString> {
        for (const auto& [target, bytes] : clipboard.content) {
            if (target == Capture::kPasswordManagerHint && bytes.size() <= Capture::kMaxMarkerBytes) {
                return QString::fromUtf8(bytes);
            }
        }
        return std::nullopt;
    };
    if (isFilteredSource() || Capture::isMarkedSecret(clipboard.offered, readMarker)) {
        qCInfo(lcCapture).noquote() << "the clipboard of a program that quit is not kept: it is filtered as secret";
        return;
    }
    checkBoards(); // a change the watcher has not taken yet
    const int change = p->changeCount();
    const auto keep = [this, clipboard, change] {
        if (!keptContent(change)) {
            qCInfo(lcCapture).noquote() << "the clipboard of a program that quit is not kept: its copy was not";
            return;
        }
        // While its pass ran, the program may have gone, leaving the clipboard
        // empty, or another one may have taken it.
        const int now = p->changeCount();
        if (now == change || (now == change + 1 && p->types().isEmpty())) {
            putOnClipboard([&] { return p->writeTargets(clipboard.content); });
        }
    };
    // At once when the content's pass has told, as the program waits.
    if (ownerContent_.change == change) {
        keep();
    } else {
        afterPasses(keep);
    }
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
            const QString path = cachePath(digest, fileName);
            // A copy is stored with its files or not at all. The list shows a
            // thumbnail for every image, so they are made now.
            Done written = writeFileAtomically(path, data);
            if (written) {
                written = makeThumbnails(digest, path, image);
            }
            if (!written) {
                const QString error = written.failure().message;
                qCWarning(lcCapture).noquote() << "failed to write image to cache folder: " + path + ": " + error;
                storageFailed(path, error);
                return;
            }
            storageWorks(path);
            insertCopy(digest, fileName, address.isEmpty() ? path : address, path);
        },
        QualityOfService::UserInitiated);
}

QString TaskManager::cachePath(const QString& md5, const QString& name)
{
    const QString folder = fileCachePath.value_or(QString()) + "/" + md5;
    // A folder that cannot be made fails the write into it, which says so.
    (void)makePrivateDirectory(folder);
    return folder + "/" + name;
}

bool TaskManager::cacheRawFile(const QString& md5, const QString& url, const QString& curl)
{
    if (md5.isEmpty() || url.isEmpty() || curl.isEmpty() || !fileCachePath) {
        return true; // nothing to cache: a text copy
    }
    const QString folder = *fileCachePath + "/" + md5;
    if (!makePrivateDirectory(folder)) {
        qCWarning(lcCapture).noquote() << "failed to create cache folder: " + folder;
        storageFailed(folder, tr("the folder cannot be made"));
        return false;
    }
    // Only the bytes that were digested are cached: the original may have been
    // changed or replaced since it was copied.
    if (const Done copied = copyFileWithDigest(url, curl, md5); !copied) {
        qCWarning(lcCapture).noquote() << "failed to copy file to cache folder: " + url + ": "
                                              + copied.failure().message;
        if (copied.failure().kind == Failure::Kind::Storage) {
            storageFailed(curl, copied.failure().message);
        }
        return false;
    }
    const QImage image = loadImage(curl);
    if (const Done made = image.isNull() ? Done() : makeThumbnails(md5, curl, image); !made) {
        qCWarning(lcCapture).noquote() << "failed to create thumbnail: " + curl + ": " + made.failure().message;
        storageFailed(curl, made.failure().message);
        return false;
    }
    storageWorks(curl);
    return true;
}

Done TaskManager::makeThumbnails(const QString& md5, const QString& curl, const QImage& image)
{
    const QString listThumbnail = thumbnailPath(curl, g.thumbnailWidth);
    if (Done made = makeThumbnail(image, g.thumbnailWidth, listThumbnail); !made) {
        return made;
    }
    n->post(md5, QVariantMap{{"raw_content", curl}, {"content", listThumbnail}, {"type", g.updateCellFileAndSize}});
    return makeThumbnail(image, g.thumbnailMenuItemWidth, thumbnailPath(curl, g.thumbnailMenuItemWidth));
}

Done TaskManager::makeThumbnail(const QImage& image, int size, const QString& path)
{
    // Thumbnails are drawn for screens of twice the density and shown at `size`,
    // the whole picture in its own shape.
    const QImage scaled = image.isNull()
                              ? QImage()
                              : image.scaled(QSize(size * 2, size * 2), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) {
        return Failure::refused("the picture cannot be scaled");
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG")) {
        return Failure::refused("the thumbnail cannot be drawn");
    }
    return writeFileAtomically(path, png);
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

int TaskManager::indexInBoards(const QString& md5) const
{
    for (int i = 0; i < boards.size(); ++i) {
        if (boards[i]->md5 == md5) {
            return i;
        }
    }
    return -1;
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
            q0.addOperation([this, md5, now, stored] { bumpInBoards(md5, now, stored); });
            recacheCopy(md5);
        },
        QualityOfService::Utility);
}

void TaskManager::bumpInBoards(const QString& md5, qint64 now, const std::optional<Copy>& stored)
{
    const int index = indexInBoards(md5);
    if (index < 0) {
        if (stored) {
            boards.prepend(std::make_shared<Copy>(*stored));
            latest = {boards.first()};
            n->post(g.refreshCopyTable);
            emit copyBumped(boards.first());
        }
        return;
    }
    boards[index]->created = now;
    if (index != 0) {
        boards.move(index, 0);
        n->post(g.updateCopyTable, index);
    }
    emit copyBumped(boards.first());
}

void TaskManager::recacheCopy(const QString& md5)
{
    q1.addOperation(
        [this, md5] {
            // A copy that cannot be read is re-cached when it is next copied.
            const std::optional<Copy> copy = managedObjectContext().fetchCopy(md5).value_or(std::nullopt);
            if (!copy || !fileCachePath || copy->url.isEmpty() || copy->curl.isEmpty()) {
                return;
            }
            const QString folder = *fileCachePath + "/" + md5;
            if (!makePrivateDirectory(folder)) {
                qCWarning(lcCapture).noquote() << "failed to re-create cache folder: " + folder;
                return;
            }
            // The cached file is replaced only by the original's bytes, when they
            // still have the copy's digest; it is never removed first.
            const QFileInfo cached(copy->curl);
            if (QFileInfo::exists(copy->url) && (!cached.isFile() || cached.size() != QFileInfo(copy->url).size())) {
                if (const Done copied = copyFileWithDigest(copy->url, copy->curl, md5); !copied) {
                    qCWarning(lcCapture).noquote()
                        << "failed to re-cache raw file: " + copy->url + ": " + copied.failure().message;
                    return;
                }
            }
            if (!QFileInfo::exists(thumbnailPath(copy->curl, g.thumbnailWidth))) {
                const QImage image = loadImage(copy->curl);
                const Done made = image.isNull() ? Done()
                                                 : makeThumbnail(image, g.thumbnailWidth,
                                                                 thumbnailPath(copy->curl, g.thumbnailWidth));
                if (!made) {
                    qCWarning(lcCapture).noquote() << "failed to re-create thumbnail: " + made.failure().message;
                }
            }
        },
        QualityOfService::Background);
}

namespace {
// Dates are refreshed for copies of the last hour only.
constexpr qint64 kRefreshedAge = 3601;
} // namespace

void TaskManager::checkTable()
{
    if (boards.isEmpty()) {
        return;
    }
    // The list answers on the main queue with its visible rows; then their dates
    // are refreshed, and the next check set.
    n->post(g.checkCopyTable);
    q0.addOperation([this] {
        postVisibleCellUpdates();
        scheduleTableCheck();
    });
}

void TaskManager::postVisibleCellUpdates()
{
    if (!visible) {
        return;
    }
    // Only a row whose text changed since the last refresh needs one; a row
    // shown meanwhile took its text when it was shown, after that refresh.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const std::optional<qint64> since = std::exchange(datesRefreshedAt_, now);
    for (int i = visible->location; i < visible->location + visible->length && i < boards.size(); ++i) {
        const CopyRef& copy = boards[i];
        const bool changed = !since || nextRelativeDateChange(copy->created, *since) <= now;
        if (!copy->md5.isEmpty() && now - copy->created < kRefreshedAge && changed) {
            n->post(copy->md5, QVariantMap{{"content", QString::number(copy->created)}, {"type", g.updateCellDate}});
        }
    }
}

void TaskManager::scheduleTableCheck()
{
    if (!watchesTable_) {
        return;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::optional<qint64> next;
    for (int i = visible ? visible->location : 0;
         visible && i < visible->location + visible->length && i < boards.size(); ++i) {
        const qint64 created = boards[i]->created;
        if (now - created >= kRefreshedAge) {
            continue;
        }
        const qint64 change = nextRelativeDateChange(created, now);
        if (change - created < kRefreshedAge && (!next || change < *next)) {
            next = change;
        }
    }
    if (!next) {
        nextTableCheck_.reset();
        tableTimer_.stop();
        return;
    }
    // Dates change on the list check's beat, as they always did, but only beats
    // at which a visible date changes wake the program: rows whose texts change
    // a few seconds apart share one wake-up and one repaint.
    const qint64 beat = qMax<qint64>(1, qint64(Variables::shared().checkIntervalMid));
    nextTableCheck_ = (*next + beat - 1) / beat * beat;
    // A little after the second begins, so that the clock reads it then.
    const qint64 delay = *nextTableCheck_ * 1000 + 5 - QDateTime::currentMSecsSinceEpoch();
    tableTimer_.start(int(std::clamp<qint64>(delay, 0, std::numeric_limits<int>::max())));
}

void TaskManager::batchRefresh()
{
    qCDebug(lcCapture).noquote() << "batch refreshing UI for database changes...";
    // Each refresh works on the batch its save produced, even when the next save
    // has already replaced `latest` by the time the merge runs.
    const QList<CopyRef> batch = latest;
    // The lists belong to the main thread: the batch is merged and announced
    // there in one step.
    auto refresh = Operation::create(
        [this, batch] {
            mergeBatch(batch);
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

void TaskManager::mergeBatch(const QList<CopyRef>& batch)
{
    isRefresh = true;
    QList<CopyRef> merged;
    for (const CopyRef& copy : batch) {
        // `boards` is newest first: a new copy goes in before the copies of its
        // second, at a place found by halving, so that a capture costs the same
        // however many copies are loaded.
        const auto firstNotNewer =
            std::lower_bound(boards.cbegin(), boards.cend(), copy->created,
                             [](const CopyRef& listed, qint64 created) { return listed->created > created; });
        const auto firstOlder =
            std::upper_bound(firstNotNewer, boards.cend(), copy->created,
                             [](qint64 created, const CopyRef& listed) { return created > listed->created; });
        // A batch holds only copies stored new; one that is in the list already
        // was copied again before this merge, and that bump brought it in as a
        // copy at least as new as this one.
        if (std::any_of(boards.cbegin(), firstOlder, [&](const CopyRef& listed) { return listed->md5 == copy->md5; })) {
            continue;
        }
        boards.insert(firstNotNewer - boards.cbegin(), copy);
        merged.append(copy);
    }
    if (!merged.isEmpty()) {
        latest = batch;
        n->post(g.refreshCopyTable);
        emit copiesAdded(merged);
    }
    isRefresh = false;
    if (checkAfterMerge_) {
        checkAfterMerge_ = false;
        QMetaObject::invokeMethod(this, &TaskManager::checkBoards, Qt::QueuedConnection);
    }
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
