#pragma once

#include "base/Outcome.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class CopyStore;
class OperationQueue;

// What the sync engine needs from the program it syncs: two queues, a few
// settings, the store's digests and pending cloud changes, the file cache and
// a way to add downloaded copies. The engine sees nothing else of the program.
class CloudSyncHost {
public:
    virtual ~CloudSyncHost() = default;

    // The queue that runs work on the main thread, and the one cloud requests run on.
    virtual OperationQueue& mainQueue() = 0;
    virtual OperationQueue& cloudQueue() = 0;

    // Settings; main thread.
    virtual bool settingIsOn(const QString& key) const = 0;
    virtual void setSetting(const QString& key, const QVariant& value) = 0;
    // What capture keeps: texts of fewer characters than `maxCharacters`, files
    // of at most `maxFileBytes` (none at 0). Downloads keep no more. Main thread.
    struct Limits {
        qint64 maxCharacters = 0;
        qint64 maxFileBytes = 0;
    };
    virtual Limits captureLimits() const = 0;

    // Any thread. Whether the store holds a copy of this digest.
    virtual bool isStored(const QString& md5) = 0;
    // Every stored digest.
    virtual Outcome<QStringList> storedDigests() = 0;
    // The store, for the changes the cloud has not confirmed and the copies
    // they name. Any thread.
    virtual CopyStore& store() = 0;
    // Seconds since 1970 from which copies are listed (and downloaded) when it
    // is `now`.
    virtual qint64 windowStart(qint64 now) const = 0;
    // Where the file `name` of the copy `md5` is cached; none without a cache folder.
    virtual std::optional<QString> cacheFilePath(const QString& md5, const QString& name) = 0;
    virtual QString thumbnailPath(const QString& path, int size) const = 0;
    virtual Done makeThumbnail(const QImage& image, int size, const QString& path) = 0;
    // Shows the user a desktop notification. Main thread.
    virtual void notifyUser(const QString& title, const QString& subtitle) = 0;
    // Stores downloaded copies (entries as CloudSync::copyFromRecord makes them);
    // a digest stored meanwhile is left alone.
    virtual void insertDownloadedCopies(const QList<QVariantMap>& copies) = 0;
    // Copies dated after `now` come from a clock that was ahead: they are dated
    // `now`. Main thread.
    virtual void clampFutureDates(qint64 now) = 0;
    // Deletes copies that another computer of the account deleted, files and
    // thumbnails included, without sending their deletion to the cloud. Main thread.
    virtual void deleteCopiesDeletedElsewhere(const QStringList& digests) = 0;
};
