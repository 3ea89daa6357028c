#include "store/TaskManager.h"

#include "platform/Alerts.h"
#include "platform/Console.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <torven/TVNCore.h>

namespace {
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
    if (answer != 1) {
        return;
    }
    watcher_->resetClipboard();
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
        clearHistory();
    }
}

bool TaskManager::clearHistory()
{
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
    cache_.removeCaches(digests);
}

std::optional<QUrl> TaskManager::textFileURL(const CopyRef& copy)
{
    if (!cache_.textFolder() || !copy || copy->content.isEmpty() || !CopyCache::isCacheFolderName(copy->md5)) {
        return std::nullopt;
    }
    const QString folder = *cache_.textFolder() + "/" + copy->md5;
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
    return copy && watcher_->copyBack(*copy);
}

void TaskManager::setKeepClipboard(bool on)
{
    d.insert(g.keepClipboard, qint64(on ? 1 : 0));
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
