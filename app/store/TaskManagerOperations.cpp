#include "store/TaskManager.h"

#include "platform/Alerts.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <torven/TVNCore.h>

namespace {
// Cache folders are named after digests. A digest can come from outside (the
// cloud), so only a plain folder name may ever become part of a path: nothing
// empty, nothing with a separator, nothing that climbs out of the cache folder.
bool isCacheFolderName(const QString& md5)
{
    return !md5.isEmpty() && !md5.contains('/') && md5 != "." && md5 != "..";
}

// The picture of an image file as PNG data, for programs that paste pictures;
// nothing when the file holds no picture that can be read.
std::optional<QByteArray> pngData(const QString& path)
{
    QImageReader reader(path);
    if (reader.format() == "png") {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            return file.readAll();
        }
        return std::nullopt;
    }
    const QImage image = reader.read();
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return png;
}

// A deleted copy that was not loaded: its digest is all that is known of it.
Copy digestOnly(const QString& md5)
{
    Copy copy;
    copy.md5 = md5;
    return copy;
}
} // namespace

std::optional<int> TaskManager::deleteCopy(const CopyRef& copy)
{
    if (!copy || copy->md5.isEmpty()) {
        return std::nullopt;
    }
    const QString md5 = copy->md5;
    if (const Done deleted = managedObjectContext().deleteCopies({md5}, cloud_->deletionsToKeep()); !deleted) {
        qCWarning(lcStore).noquote() << "failed to batch delete: " + deleted.failure().message;
        return std::nullopt;
    }
    // Nothing refers to the cache or the cloud record of a copy that left the
    // store, whether the list still showed it or not.
    forgetDeleted({md5});
    const int index = indexInBoards(md5);
    if (index >= 0) {
        boards.removeAt(index);
    }
    emit copiesDeleted({*copy});
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

bool TaskManager::deleteCopies(const QStringList& digests)
{
    return deleteStoredCopies(digests, cloud_->deletionsToKeep());
}

bool TaskManager::deleteCopiesDeletedElsewhere(const QStringList& digests)
{
    return deleteStoredCopies(digests, CopyStore::CloudDeletion::Forget);
}

bool TaskManager::deleteStoredCopies(const QStringList& digests, CopyStore::CloudDeletion cloud)
{
    if (digests.isEmpty()) {
        return false;
    }
    if (const Done deleted = managedObjectContext().deleteCopies(digests, cloud); !deleted) {
        qCWarning(lcStore).noquote() << "failed to batch delete archives: " + deleted.failure().message;
        return false;
    }
    // One pass over `boards` for any number of digests: a month of the archive
    // can name tens of thousands.
    QSet<QString> unlisted(digests.cbegin(), digests.cend());
    QList<Copy> deleted;
    const bool listed = boards.removeIf([&](const CopyRef& copy) {
        if (!unlisted.remove(copy->md5)) {
            return false;
        }
        deleted.append(*copy);
        return true;
    }) > 0;
    forgetDeleted(digests);
    // The main list shows `boards` too: its rows of the deleted copies go.
    if (listed) {
        n->post(g.reloadCopyTable);
    }
    for (const QString& md5 : std::as_const(unlisted)) {
        deleted.append(digestOnly(md5));
    }
    emit copiesDeleted(deleted);
    return true;
}

void TaskManager::clampFutureDates(qint64 now)
{
    const Outcome<int> clamped = managedObjectContext().clampCreated(now);
    if (!clamped) {
        qCWarning(lcStore).noquote() << "failed to update in database: " + clamped.failure().message;
        return;
    }
    if (*clamped == 0) {
        return;
    }
    for (const CopyRef& copy : std::as_const(boards)) {
        copy->created = std::min(copy->created, now);
    }
    std::stable_sort(boards.begin(), boards.end(),
                     [](const CopyRef& a, const CopyRef& b) { return a->created > b->created; });
    n->post(g.reloadCopyTable);
}

void TaskManager::resetClipboard()
{
    if (!alerts || !p) {
        return;
    }
    const int answer =
        alerts->runModal(tr("Are you sure to reset system clipboard?"),
                         tr("After reset, current clipboard content will be erased and can not be restored."),
                         {tr("Cancel"), tr("Reset")});
    if (answer == 1) {
        clearClipboard();
    }
}

void TaskManager::clearClipboard()
{
    if (!p) {
        return;
    }
    // The watcher sees no change afterwards, and the copy window knows the
    // clipboard is clean while the two counts agree.
    changeCount = p->clearContents();
    lastResetCount = changeCount;
    emit clipboardCountsChanged();
}

void TaskManager::resetDatabase()
{
    if (!alerts) {
        return;
    }
    const int answer =
        alerts->runModal(tr("Are you sure to reset database?"),
                         tr("After reset, all copies on this device will be erased. If cloud sync is turned on, online "
                            "copies will be erased too."),
                         {tr("Cancel"), tr("Reset")});
    if (answer == 1) {
        clearHistory(PinnedCopies::Go);
    }
}

bool TaskManager::clearHistory(PinnedCopies pinned)
{
    // No copy can be pinned yet, so either way every copy goes; the choice of
    // the copies to delete is made here alone.
    Q_UNUSED(pinned);
    // Every stored copy goes, not only the loaded ones: take all their digests
    // first so that their caches go with them.
    CopyStore& store = managedObjectContext();
    const Outcome<QStringList> digests = store.allDigests();
    const Done deleted = digests ? store.deleteAll(cloud_->deletionsToKeep()) : digests.failure();
    if (!deleted) {
        qCWarning(lcStore).noquote() << "failed to batch delete: " + deleted.failure().message;
        return false;
    }
    forgetDeleted(*digests);
    QHash<QString, Copy> loaded;
    for (const CopyRef& copy : std::as_const(boards)) {
        loaded.insert(copy->md5, *copy);
    }
    boards.clear();
    n->post(g.resetCopyTable);
    QList<Copy> gone;
    for (const QString& md5 : *digests) {
        gone.append(loaded.value(md5, digestOnly(md5)));
    }
    emit copiesDeleted(gone);
    return true;
}

void TaskManager::forgetDeleted(const QStringList& digests)
{
    removeCaches(digests);
    removeFromCloud(digests);
    // Deleted copies leave the store's write-ahead log too, in the background.
    performOnPrivateContext([this] {
        if (const Done erased = privateManagedObjectContext().checkpoint(); !erased) {
            // The log is emptied at the next deletion or at quit.
            qCInfo(lcStore).noquote() << "the store's log is not emptied yet: " + erased.failure().message;
        }
    });
}

void TaskManager::removeCaches(const QStringList& digests)
{
    QStringList folders;
    for (const QString& md5 : digests) {
        if (!isCacheFolderName(md5)) {
            continue;
        }
        for (const std::optional<QString>& root : {fileCachePath, textCachePath}) {
            if (root) {
                folders.append(*root + "/" + md5);
            }
        }
    }
    if (folders.isEmpty()) {
        return;
    }
    q1.addOperation(
        [folders] {
            for (const QString& folder : folders) {
                // Nothing there is no error; links are removed, never followed.
                std::error_code error;
                std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), error);
                if (error) {
                    qCWarning(lcStore).noquote()
                        << "failed to remove cache: " + folder + ", error: " + QString::fromStdString(error.message());
                }
            }
        },
        QualityOfService::Background);
}

std::optional<QUrl> TaskManager::textFileURL(const CopyRef& copy)
{
    if (!textCachePath || !copy || copy->content.isEmpty() || !isCacheFolderName(copy->md5)) {
        return std::nullopt;
    }
    const QString folder = *textCachePath + "/" + copy->md5;
    const QString file = folder + "/" + QString::number(copy->created) + g.previewExtension;
    if (!makePrivateDirectory(folder)) {
        return std::nullopt;
    }
    // A copy's text never changes (a bumped copy gets a new file name), so a
    // file written once is answered as it is. A failed write still answers the
    // address: the preview then simply shows nothing.
    if (!QFileInfo::exists(file)) {
        if (const Done written = writeFileAtomically(file, copy->content.toUtf8()); !written) {
            qCWarning(lcStore).noquote() << "failed to write text for preview: " + file + ": "
                                                + written.failure().message;
        }
    }
    return QUrl::fromLocalFile(file);
}

std::optional<QUrl> TaskManager::webURL(const CopyRef& copy) const
{
    if (!copy || copy->content.isEmpty()) {
        return std::nullopt;
    }
    // Drop the trailing blanks in one cut: cutting one at a time would never end
    // on a blank that belongs to the character before it.
    const QString& content = copy->content;
    qsizetype length = content.size();
    while (length > 0 && content.at(length - 1) == ' ') {
        --length;
    }
    const QString text = TVNCore::truncatedFromString(content, quint64(length));
    if (text.contains(' ')) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

bool TaskManager::copyBack(const CopyRef& copy)
{
    if (!copy || !p) {
        return false;
    }
    if (copy->isText()) {
        if (copy->content.isEmpty()) {
            return false;
        }
        return putOnClipboard([&] { return p->writeString(copy->content); });
    }
    // The cached file, or the original when the cache has lost it.
    for (const QString& path : {copy->curl, copy->url}) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            continue;
        }
        // A file pasted from here keeps the cached file's mode: it gets the mode
        // of any new file of the user's, while the cache folders stay private.
        if (path == copy->curl) {
            (void)giveNewFileMode(path); // pasted all the same, as it was
        }
        const QUrl file = QUrl::fromLocalFile(path);
        const std::optional<QByteArray> png = pngData(path);
        return putOnClipboard([&] { return png ? p->writeImageFile(file, *png) : p->writeFileURLs({file}); });
    }
    return false;
}

bool TaskManager::putOnClipboard(const std::function<bool()>& write)
{
    changeCount = p->clearContents();
    emit clipboardCountsChanged();
    return write();
}

void TaskManager::setKeepClipboard(bool on)
{
    d.insert(g.keepClipboard, qint64(on ? 1 : 0));
}

void TaskManager::applyClipboardKeeping()
{
    if (keeper) {
        keeper->setKeeping(settingIsOn(g.keepClipboard), [this] { return keepingLimits(); });
    }
}

void TaskManager::putBackNewestCopy()
{
    // The put-back waits for the passes of the owner's content and of the
    // emptied clipboard: it needs to know what the content became, and a pass
    // still reading would take the put-back for a new copy and bump its date.
    checkBoards(); // a change the watcher has not taken yet
    afterPasses([this] { putBackNewestCopyNow(); });
}

void TaskManager::putBackNewestCopyNow()
{
    // Someone may have taken the clipboard since its owner went.
    if (!p || !settingIsOn(g.keepClipboard) || !p->types().isEmpty()) {
        return;
    }
    // Only what was on the clipboard as its owner went: the copy (the newest,
    // as its pass made it) that the content of the change just before the
    // clipboard emptied became. Content refused, never seen or deleted since
    // leaves it empty.
    const std::optional<QString> digest = keptContent(p->changeCount() - 1);
    const std::optional<Copy> copy =
        digest ? managedObjectContext().fetchCopy(*digest).value_or(std::nullopt) : std::nullopt;
    if (!copy) {
        qCInfo(lcCapture).noquote() << "the clipboard of a program that went stays empty: its copy was not kept";
        return;
    }
    copyBack(std::make_shared<Copy>(*copy));
}

void TaskManager::setVisibleRows(IndexRange rows)
{
    visible = rows.length > 0 ? std::optional(rows) : std::nullopt;
    scheduleTableCheck();
}

void TaskManager::setLives(const QList<CopyRef>& rows)
{
    lives = rows;
}
