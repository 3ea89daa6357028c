#pragma once

#include "core/Copy.h"
#include "base/Outcome.h"

#include <QCache>
#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class NotificationCenter;
class OperationQueue;
class UserNotifier;

// The copies' files on disk: the cached originals of copied files and pictures
// with their thumbnails, the texts written for previews, and the list
// thumbnails already loaded. It also tells the user once when the program's
// files cannot be written and once more when a write works again.
class CopyCache {
    Q_DECLARE_TR_FUNCTIONS(CopyCache)
public:
    // Storage notices reach the user through `notifier` (none: they are not
    // told) on `mainQueue`; removals run on `backgroundQueue`; a new list
    // thumbnail is announced under the copy's digest on `center`.
    CopyCache(OperationQueue& mainQueue, OperationQueue& backgroundQueue, UserNotifier* notifier,
              NotificationCenter& center);

    // The folders of cached files and of preview texts, and the data folder (the
    // store and the settings); set once at start, before other threads ask.
    void setFolders(const QString& files, const QString& texts, const QString& data);
    const std::optional<QString>& fileFolder() const { return fileFolder_; }
    const std::optional<QString>& textFolder() const { return textFolder_; }

    // The path of a file in a copy's cache folder, which is made if need be.
    QString cachePath(const QString& md5, const QString& name);
    // Caches the original of a file copy with its thumbnails, on the caller's
    // thread; false (and reported) when they could not all be written.
    bool cacheRawFile(const QString& md5, const QString& url, const QString& curl);
    // The list and menu thumbnails of a cached picture; the list's is announced.
    Done makeThumbnails(const QString& md5, const QString& curl, const QImage& image);
    static Done makeThumbnail(const QImage& image, int size, const QString& path);
    // Brings the cache of a file copy back where it was lost: the cached file
    // from the original while it still has the copy's digest (never removing
    // the cached one first), and the list thumbnail. On the caller's thread.
    void recacheCopy(const Copy& copy);
    // Removes the cache folders of the copies in the background, in one
    // operation; a digest that is no plain folder name is skipped.
    void removeCaches(const QStringList& digests);
    // Whether a digest may name a cache folder.
    static bool isCacheFolderName(const QString& md5);

    // The list thumbnail of a cached file, read from disk and remembered; any thread.
    std::optional<QImage> loadListThumbnail(const QString& curl);
    // The list thumbnail of a copy when loadListThumbnail() has read it.
    std::optional<QImage> knownThumbnail(const Copy& copy) const;
    std::optional<QImage> menuThumbnail(const Copy& copy) const;

    // The user is told once when the program's files cannot be written (a full
    // or read-only folder) and once more when a write works again. Any thread.
    void storageFailed(const QString& path, const QString& error);
    void storageWorks(const QString& path);

private:
    // The folder a path's health is told for: the data folder or the cache folder.
    QString storageFolder(const QString& path) const;

    OperationQueue& mainQueue_;
    OperationQueue& backgroundQueue_;
    UserNotifier* const notifier_;
    NotificationCenter& center_;
    std::optional<QString> fileFolder_;
    std::optional<QString> textFolder_;
    QString dataFolder_;
    QSet<QString> failingFolders_; // main thread
    mutable QMutex thumbnailsMutex_;
    QCache<QString, QImage> thumbnails_{256}; // list thumbnails by path
};
