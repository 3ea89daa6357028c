#include "store/TaskManager.h"

#include "base/Logging.h"
#include "base/Files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <torven/TVNCore.h>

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
    return history_.remove(*copy);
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
    forgetDeleted(digests);
    history_.remove(digests);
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
    history_.clampDates(now);
}

void TaskManager::resetClipboard()
{
    if (!p) {
        return;
    }
    watcher_->resetClipboard();
}

bool TaskManager::resetDatabase()
{
    return clearHistory(PinnedCopies::Go);
}

bool TaskManager::clearHistory(PinnedCopies pinned)
{
    // Every stored copy goes, not only the loaded ones: take all their digests
    // first so that their caches go with them.
    CopyStore& store = managedObjectContext();
    const Outcome<QStringList> digests = store.allDigests();
    const Outcome<QStringList> pins =
        pinned == PinnedCopies::Stay ? store.pinnedDigests() : Outcome<QStringList>(QStringList());
    if (digests && pins && !pins->isEmpty()) {
        const QSet<QString> staying(pins->cbegin(), pins->cend());
        QStringList leaving;
        std::copy_if(digests->cbegin(), digests->cend(), std::back_inserter(leaving),
                     [&](const QString& md5) { return !staying.contains(md5); });
        if (!leaving.isEmpty() && !deleteCopies(leaving)) {
            return false;
        }
        n->post(g.resetCopyTable);
        return true;
    }
    const Done deleted = !digests ? digests.failure()
                         : !pins  ? pins.failure()
                                  : store.deleteAll(cloud_->deletionsToKeep());
    if (!deleted) {
        qCWarning(lcStore).noquote() << "failed to batch delete: " + deleted.failure().message;
        return false;
    }
    forgetDeleted(*digests);
    history_.clear(*digests);
    // The main list's search ends: nothing is left to find.
    n->post(g.resetCopyTable);
    return true;
}

bool TaskManager::setPinned(const QStringList& digests, bool pinned)
{
    CopyStore& store = managedObjectContext();
    const Done changed = pinned ? store.pin(digests, QDateTime::currentSecsSinceEpoch()) : store.unpin(digests);
    const Outcome<QStringList> pins = changed ? store.pinnedDigests() : changed.failure();
    if (!pins) {
        qCWarning(lcStore).noquote() << "failed to change pins: " + pins.failure().message;
        return false;
    }
    const QSet<QString> stored(pins->cbegin(), pins->cend());
    QStringList changedDigests;
    std::copy_if(digests.cbegin(), digests.cend(), std::back_inserter(changedDigests),
                 [&](const QString& md5) { return stored.contains(md5) == pinned; });
    history_.setPinned(changedDigests, pinned);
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
