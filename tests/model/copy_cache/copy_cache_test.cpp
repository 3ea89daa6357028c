/*
 * Tests the copy cache against a temporary home holding its files, texts and data folders, with
 * real main and background queues, a fake notifier and a notification center. The tests cache a
 * picture taken from an original written into the home, then check the cached bytes, the list
 * thumbnail and what the center and notifier were told. Background work is waited for before
 * checks that depend on it, and the fixture waits again before it is torn down.
 */
#include "support/FakePlatform.h"

#include "core/CopyFormat.h"
#include "core/Variables.h"
#include "base/NotificationCenter.h"
#include "base/OperationQueue.h"
#include "store/CopyCache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
// Encodes a 40 by 20 image of one colour as PNG in memory; different colours give different bytes
// and so different digests.
QByteArray pngBytes(QColor colour)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Fixture {
    QTemporaryDir home;
    OperationQueue main{"main", OperationQueue::Kind::Main, 1};
    OperationQueue background{"background", OperationQueue::Kind::Background, 1};
    FakeNotifier notifier;
    NotificationCenter center;
    // Declared after the queues, notifier and center it is given, so they exist when it is built
    // and outlive it.
    CopyCache cache{main, background, &notifier, center};
    // The list thumbnail width, used to find where the cache puts the list thumbnail.
    const int listWidth = Variables::shared().thumbnailWidth;

    Fixture()
    {
        // The folders are made before setFolders; the tests do not ask the cache to create them.
        for (const QString& folder : {files(), texts(), data()}) {
            QDir().mkpath(folder);
        }
        cache.setFolders(files(), texts(), data());
    }
    // Waits up to 10000 ms for background work, before members such as the temporary home are
    // destroyed.
    ~Fixture() { background.waitUntilAllOperationsAreFinished(10000); }
    QString files() const { return home.filePath("cache/app/files"); }
    QString texts() const { return home.filePath("cache/app/texts"); }
    QString data() const { return home.filePath("data/app"); }
    // A picture copied in a file manager: the original and where it is cached.
    Copy pictureCopy(const QByteArray& bytes) const
    {
        // The digest of the original's bytes names the copy's folder: the cached file goes to
        // files/<digest>/picture.png, which removeCaches later targets.
        const QString md5 = TVNCore::md5StringFromData(bytes);
        const QString original = home.filePath("picture.png");
        writeFile(original, bytes);
        return Copy{"picture.png", 1, files() + "/" + md5 + "/picture.png", md5, original};
    }
};
} // namespace

class CopyCacheTest : public QObject {
    Q_OBJECT

private slots:
    // A file is cached with its two thumbnails, the list's announced, only while
    // the original still has the copy's digest.
    void aFileIsCachedOnlyAsItWasCopied_data()
    {
        QTest::addColumn<bool>("changedSinceCopied");
        QTest::newRow("as copied") << false;
        QTest::newRow("changed since") << true;
    }
    void aFileIsCachedOnlyAsItWasCopied()
    {
        QFETCH(bool, changedSinceCopied);
        Fixture f;
        const Copy copy = f.pictureCopy(pngBytes(Qt::red));
        if (changedSinceCopied) {
            // Overwrites the original with other bytes, so it no longer hashes to the copy's
            // digest.
            QVERIFY(writeFile(copy.url, pngBytes(Qt::blue)));
        }
        QStringList announced;
        // The cache announces under the copy's digest; each note's object map carries the list
        // thumbnail path as "content".
        f.center.addObserver(copy.md5, [&](const Notification& note) {
            announced.append(note.object.toMap().value("content").toString());
        });
        // cacheRawFile reports false when the original no longer hashes to the digest, and then
        // writes neither the cached file nor its thumbnail.
        QCOMPARE(f.cache.cacheRawFile(copy.md5, copy.url, copy.curl), !changedSinceCopied);
        QCOMPARE(QFileInfo::exists(copy.curl), !changedSinceCopied);
        const QString listThumbnail = CopyFormat::thumbnailPath(copy.curl, f.listWidth);
        QCOMPARE(QImage(listThumbnail).isNull(), changedSinceCopied);
        QCOMPARE(announced, changedSinceCopied ? QStringList() : QStringList{listThumbnail});
        // Empty paths stand for a text copy: there is nothing to cache and the call still reports
        // success.
        QVERIFY(f.cache.cacheRawFile(copy.md5, QString(), QString())); // a text: nothing to cache
    }

    // Re-caching brings back a lost cached file and its thumbnail, from an
    // original that still has the digest, and never replaces the cached bytes
    // with an original changed since.
    void recachingKeepsTheCopysBytes()
    {
        Fixture f;
        const QByteArray bytes = pngBytes(Qt::red);
        const Copy copy = f.pictureCopy(bytes);
        QVERIFY(f.cache.cacheRawFile(copy.md5, copy.url, copy.curl));
        // Removes both the cached file and its thumbnail to make the cache lost.
        QVERIFY(QFile::remove(copy.curl));
        QVERIFY(QFile::remove(CopyFormat::thumbnailPath(copy.curl, f.listWidth)));
        f.cache.recacheCopy(copy);
        // The restored file must hash to the copy's digest, which shows it came from the unchanged
        // original.
        QCOMPARE(TVNCore::md5StringFromData([&] {
                     QFile file(copy.curl);
                     return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                 }()),
                 copy.md5);
        QVERIFY(QFileInfo::exists(CopyFormat::thumbnailPath(copy.curl, f.listWidth)));

        // The changed original differs in both content and size from the copy.
        QVERIFY(writeFile(copy.url, pngBytes(Qt::blue) + QByteArray(100, '\0'))); // another size
        f.cache.recacheCopy(copy);
        QFile cached(copy.curl);
        QVERIFY(cached.open(QIODevice::ReadOnly));
        // The cached bytes are still the red image's, so recaching left the existing file alone
        // once the original stopped matching.
        QCOMPARE(cached.readAll(), bytes);
    }

    // Only plain digests name folders that go: nothing outside a copy's own
    // folder is ever removed.
    void removingCachesTakesOnlyTheCopiesFolders()
    {
        Fixture f;
        // A 32-digit hexadecimal name, the shape a digest folder has.
        const QString md5 = "0123456789abcdef0123456789abcdef";
        for (const QString& root : {f.files(), f.texts()}) {
            QVERIFY(QDir().mkpath(root + "/" + md5));
        }
        // A folder with a non-digest name beside the digest folder, which must survive.
        QVERIFY(QDir().mkpath(f.files() + "/keep"));
        // The digest is given with an empty name, dot names, a path climbing out of the folder and
        // a name ending in a slash; only the digest may remove anything.
        f.cache.removeCaches({md5, QString(), ".", "..", "../files", "keep/"});
        // Removal runs on the background queue, so the checks wait for it first.
        QVERIFY(f.background.waitUntilAllOperationsAreFinished(10000));
        QVERIFY(!QFileInfo::exists(f.files() + "/" + md5));
        QVERIFY(!QFileInfo::exists(f.texts() + "/" + md5));
        QVERIFY(QFileInfo(f.files() + "/keep").isDir());
        // The texts root itself survives the empty, "." and ".." names.
        QVERIFY(QFileInfo(f.texts()).isDir());
    }

    // Each folder's trouble is told once, and its recovery once; a write that
    // works where nothing failed tells nothing.
    void storageTroubleIsToldOncePerFolder()
    {
        Fixture f;
        // A write that works before any failure notifies nothing.
        f.cache.storageWorks(f.data() + "/snapso.sqlite");
        QVERIFY(f.notifier.delivered.isEmpty());
        f.cache.storageFailed(f.data() + "/snapso.sqlite", "disk full");
        f.cache.storageFailed(f.data() + "/snapso.settings", "disk full");
        // Three failures in two folders: the sqlite and settings files share the data folder, so
        // only two notices are delivered.
        f.cache.storageFailed(f.files() + "/abc/picture.png", "disk full");
        QCOMPARE(f.notifier.delivered.size(), 2);
        QCOMPARE(f.notifier.delivered.at(0).first, "Quillo cannot save to disk");
        // Each delivered notice is a title and body pair; the body names the failing file and the
        // reason.
        QVERIFY(f.notifier.delivered.at(0).second.contains("snapso.sqlite failed: disk full"));
        f.cache.storageWorks(f.data() + "/snapso.settings");
        f.cache.storageWorks(f.data() + "/snapso.sqlite");
        // Both files of the data folder working again yield one recovery notice, three in all; the
        // files folder never recovers here.
        QCOMPARE(f.notifier.delivered.size(), 3);
        QCOMPARE(f.notifier.delivered.at(2),
                 qMakePair(QString("Quillo saves to disk again"), "Writing to " + f.data() + " works again."));
    }

    // A list thumbnail is known once it was loaded, and while its file is there.
    void aLoadedThumbnailIsKnown()
    {
        Fixture f;
        const Copy copy = f.pictureCopy(pngBytes(Qt::red));
        QVERIFY(f.cache.cacheRawFile(copy.md5, copy.url, copy.curl));
        // Caching alone does not make the thumbnail known; only loading the list thumbnail does.
        QVERIFY(!f.cache.knownThumbnail(copy));
        // The menu thumbnail is available from the cached file even before any list thumbnail is
        // loaded.
        QVERIFY(f.cache.menuThumbnail(copy));
        QVERIFY(f.cache.loadListThumbnail(copy.curl));
        QVERIFY(f.cache.knownThumbnail(copy));
        // Removing only the cached file, not the thumbnail, is enough to make the thumbnail
        // unknown and the menu thumbnail fail.
        QVERIFY(QFile::remove(copy.curl));
        QVERIFY(!f.cache.knownThumbnail(copy));
        QVERIFY(!f.cache.menuThumbnail(copy));
    }
};

QTEST_MAIN(CopyCacheTest)
#include "copy_cache_test.moc"
