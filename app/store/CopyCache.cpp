/*
 * Keeps the copies' files on disk. cacheRawFile copies an original into a private folder named by
 * its digest, taking only bytes that match that digest, then draws two PNG thumbnails and
 * announces the list one on the notification center. recacheCopy rebuilds a lost cached file or
 * list thumbnail, and removeCaches deletes digest folders in one background operation. List
 * thumbnails read from disk are remembered in a mutex-guarded cache that any thread may use.
 * Storage failures and recoveries are sent to the main queue, where a set of failing folders
 * limits the user to one notice of failure and one of recovery per folder.
 */
#include "store/CopyCache.h"

#include "core/CopyFormat.h"
#include "core/Variables.h"
#include "base/Logging.h"
#include "base/Files.h"
#include "base/NotificationCenter.h"
#include "base/OperationQueue.h"
#include "platform/UserNotifier.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QVariantMap>
#include <filesystem>

namespace {
// Applies the orientation the file records, so thumbnails drawn from it come out turned as the
// picture is meant to be seen; a file that is no readable picture gives a null image.
QImage loadImage(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

// A null image (missing or unreadable file) becomes nothing rather than an empty picture.
std::optional<QImage> loadedImage(const QString& path)
{
    const QImage image(path);
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}
} // namespace

CopyCache::CopyCache(OperationQueue& mainQueue, OperationQueue& backgroundQueue, UserNotifier* notifier,
                     NotificationCenter& center)
    : mainQueue_(mainQueue), backgroundQueue_(backgroundQueue), notifier_(notifier), center_(center)
{
}

void CopyCache::setFolders(const QString& files, const QString& texts, const QString& data)
{
    fileFolder_ = files;
    textFolder_ = texts;
    dataFolder_ = data;
}

// With no file folder set, value_or gives an empty string and the folder becomes "/" followed by
// the digest.
QString CopyCache::cachePath(const QString& md5, const QString& name)
{
    const QString folder = fileFolder_.value_or(QString()) + "/" + md5;
    // A folder that cannot be made fails the write into it, which says so.
    (void)makePrivateDirectory(folder);
    return folder + "/" + name;
}

// The steps run in order: folder, digest-checked copy, thumbnails. Any failure stops the rest and
// answers false, and only a full success reports that storage works again.
bool CopyCache::cacheRawFile(const QString& md5, const QString& url, const QString& curl)
{
    if (md5.isEmpty() || url.isEmpty() || curl.isEmpty() || !fileFolder_) {
        return true; // nothing to cache: a text copy
    }
    const QString folder = *fileFolder_ + "/" + md5;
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
        // Only storage failures reach the user; a copy failing for any other kind is only logged.
        if (copied.failure().kind == Failure::Kind::Storage) {
            storageFailed(curl, copied.failure().message);
        }
        return false;
    }
    const QImage image = loadImage(curl);
    // A file that is no picture counts as done here and gets no thumbnails.
    if (const Done made = image.isNull() ? Done() : makeThumbnails(md5, curl, image); !made) {
        qCWarning(lcCapture).noquote() << "failed to create thumbnail: " + curl + ": " + made.failure().message;
        storageFailed(curl, made.failure().message);
        return false;
    }
    storageWorks(curl);
    return true;
}

Done CopyCache::makeThumbnails(const QString& md5, const QString& curl, const QImage& image)
{
    const Variables& g = Variables::shared();
    // The list thumbnail comes first. If it fails, neither the announcement nor the menu thumbnail
    // follows. Once it is announced, a failing menu thumbnail still fails the whole call.
    const QString listThumbnail = CopyFormat::thumbnailPath(curl, g.thumbnailWidth);
    if (Done made = makeThumbnail(image, g.thumbnailWidth, listThumbnail); !made) {
        return made;
    }
    center_.post(md5,
                 QVariantMap{{"raw_content", curl}, {"content", listThumbnail}, {"type", g.updateCellFileAndSize}});
    return makeThumbnail(image, g.thumbnailMenuItemWidth, CopyFormat::thumbnailPath(curl, g.thumbnailMenuItemWidth));
}

Done CopyCache::makeThumbnail(const QImage& image, int size, const QString& path)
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

void CopyCache::recacheCopy(const Copy& copy)
{
    if (!fileFolder_ || copy.url.isEmpty() || copy.curl.isEmpty()) {
        return;
    }
    const QString folder = *fileFolder_ + "/" + copy.md5;
    if (!makePrivateDirectory(folder)) {
        qCWarning(lcCapture).noquote() << "failed to re-create cache folder: " + folder;
        return;
    }
    // The cached file is replaced only by the original's bytes, when they
    // still have the copy's digest; it is never removed first.
    const QFileInfo cached(copy.curl);
    // Only a missing cached file or one whose size differs from the original's is replaced.
    // Example: a cached file of 0 bytes against an original of 2048 is copied again, while one of
    // equal size but other bytes is left as it is.
    if (QFileInfo::exists(copy.url) && (!cached.isFile() || cached.size() != QFileInfo(copy.url).size())) {
        if (const Done copied = copyFileWithDigest(copy.url, copy.curl, copy.md5); !copied) {
            qCWarning(lcCapture).noquote()
                << "failed to re-cache raw file: " + copy.url + ": " + copied.failure().message;
            return;
        }
    }
    const int width = Variables::shared().thumbnailWidth;
    const QString thumbnail = CopyFormat::thumbnailPath(copy.curl, width);
    // Only the list thumbnail is redrawn here; a lost menu thumbnail stays lost.
    if (!QFileInfo::exists(thumbnail)) {
        const QImage image = loadImage(copy.curl);
        const Done made = image.isNull() ? Done() : makeThumbnail(image, width, thumbnail);
        if (!made) {
            qCWarning(lcCapture).noquote() << "failed to re-create thumbnail: " + made.failure().message;
        }
    }
}

// Example: "ab/../x" and "../x" hold a slash and ".." is named outright, so none passes; "d41d"
// passes.
bool CopyCache::isCacheFolderName(const QString& md5)
{
    // Cache folders are named after digests. A digest can come from outside (the
    // cloud), so only a plain folder name may ever become part of a path: nothing
    // empty, nothing with a separator, nothing that climbs out of the cache folder.
    return !md5.isEmpty() && !md5.contains('/') && md5 != "." && md5 != "..";
}

void CopyCache::removeCaches(const QStringList& digests)
{
    QStringList folders;
    for (const QString& md5 : digests) {
        if (!isCacheFolderName(md5)) {
            continue;
        }
        // Each digest may have a folder under both the file and the text cache; the data folder is
        // never touched.
        for (const std::optional<QString>& root : {fileFolder_, textFolder_}) {
            if (root) {
                folders.append(*root + "/" + md5);
            }
        }
    }
    if (folders.isEmpty()) {
        return;
    }
    // The folder list is captured by value, so it outlives this call while the operation waits.
    backgroundQueue_.addOperation(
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

std::optional<QImage> CopyCache::loadListThumbnail(const QString& curl)
{
    const QString path = CopyFormat::thumbnailPath(curl, Variables::shared().thumbnailWidth);
    const std::optional<QImage> image = loadedImage(path);
    if (image) {
        QMutexLocker lock(&thumbnailsMutex_);
        // The cache owns the new image and may drop old entries once it holds 256; the caller gets
        // its own copy either way.
        thumbnails_.insert(path, new QImage(*image));
    }
    return image;
}

std::optional<QImage> CopyCache::knownThumbnail(const Copy& copy) const
{
    // A copy whose cached file is gone gets no thumbnail, even when one is still remembered for
    // its path.
    if (copy.curl.isEmpty() || !QFileInfo::exists(copy.curl)) {
        return std::nullopt;
    }
    QMutexLocker lock(&thumbnailsMutex_);
    const QImage* image = thumbnails_.object(CopyFormat::thumbnailPath(copy.curl, Variables::shared().thumbnailWidth));
    return image ? std::optional(*image) : std::nullopt;
}

std::optional<QImage> CopyCache::menuThumbnail(const Copy& copy) const
{
    if (copy.curl.isEmpty() || !QFileInfo::exists(copy.curl)) {
        return std::nullopt;
    }
    return loadedImage(CopyFormat::thumbnailPath(copy.curl, Variables::shared().thumbnailMenuItemWidth));
}

QString CopyCache::storageFolder(const QString& path) const
{
    // Example: a file folder "/c/Files" gives "/c". A path "/c/Files/ab/x" starts with "/c/" and
    // is told under "/c"; any other path is told under the data folder.
    const QString cacheFolder = fileFolder_ ? QFileInfo(*fileFolder_).path() : QString();
    return !cacheFolder.isEmpty() && path.startsWith(cacheFolder + "/") ? cacheFolder : dataFolder_;
}

void CopyCache::storageFailed(const QString& path, const QString& error)
{
    // The folder is worked out on the calling thread, while the set of failing folders is only
    // read and changed on the main queue.
    mainQueue_.runSoon([this, folder = storageFolder(path), path, error] {
        if (failingFolders_.contains(folder)) {
            return;
        }
        failingFolders_.insert(folder);
        if (notifier_) {
            notifier_->deliver(tr("Quillo cannot save to disk"),
                               tr("Writing %1 failed: %2. Nothing new is kept there until the disk has room "
                                  "and the folder can be written.")
                                   .arg(path, error));
        }
    });
}

void CopyCache::storageWorks(const QString& path)
{
    mainQueue_.runSoon([this, folder = storageFolder(path)] {
        // remove is true only for a folder that was failing, so a write that works after no
        // failure tells nothing.
        if (failingFolders_.remove(folder) && notifier_) {
            notifier_->deliver(tr("Quillo saves to disk again"), tr("Writing to %1 works again.").arg(folder));
        }
    });
}
