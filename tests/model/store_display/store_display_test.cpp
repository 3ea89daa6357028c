/*
 * Tests the display helpers of TaskManager: text shown for a copy, length labels, thumbnails,
 * preview height, the application version and delayed work. Each Fixture is a FakeModel whose
 * TaskManager is launched on construction. Asynchronous helpers take a completion; Answers gathers
 * what each completion received and on which thread. Tests wait with waitUntilIdle before reading
 * answers. Copies are built in memory by fileCopy and textCopy, and only lengthText's test inserts
 * them into the store.
 */
#include "support/FakeModel.h"
#include "support/FileOfSize.h"

#include "store/TaskManager.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
// What the completions of an asynchronous helper received, and on which threads.
template <typename T> struct Answers {
    // Completions run on background threads, so appends to both lists go under this lock.
    QMutex mutex;
    QList<T> values;
    QList<QThread*> threads;

    // Every call returns a callback tied to this object, so an Answers must outlive all requests
    // that use it; here each stays on the stack until after waitUntilIdle.
    std::function<void(T)> completion()
    {
        return [this](T value) {
            QMutexLocker lock(&mutex);
            values.append(value);
            threads.append(QThread::currentThread());
        };
    }
    bool allOffTheMainThread() const
    {
        // Requires at least one answer, so a helper that never answered fails this check rather
        // than passing it vacuously.
        return !threads.isEmpty() && !threads.contains(QCoreApplication::instance()->thread());
    }
};

// The digest is taken from the name, so two file copies with the same name share a digest. The
// third field is the path the tests treat as the cached file, the fifth as the source file.
CopyRef fileCopy(const QString& name, const QString& curl, const QString& url)
{
    return std::make_shared<Copy>(Copy{name, 1, curl, TVNCore::md5FromString(name), url});
}

// Both file paths are empty and the digest comes from the text, so equal texts give equal digests.
CopyRef textCopy(const QString& text)
{
    return std::make_shared<Copy>(Copy{text, 1, QString(), TVNCore::md5FromString(text), QString()});
}
} // namespace

class StoreDisplayTest : public QObject {
    Q_OBJECT

    struct Fixture : FakeModel {
        // launch() runs before any test body, so the background queue the helpers post to is
        // already running.
        Fixture() { tm.launch(); }
    };

private slots:
    // Fixes the locale so the "kB" labels and number formatting compared below do not follow the
    // machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void asynchronousTextsAnswerOnTheBackgroundQueue()
    {
        Fixture f;
        Answers<QString> shown;
        // Leading and trailing blank lines and spaces are trimmed, leaving only "shown line".
        f.tm.displayText(textCopy("\n\n   shown line  \n \n"), shown.completion());
        // Empty text gives no answer at all, so only one value is expected from two requests.
        f.tm.displayText(textCopy(QString()), shown.completion()); // nothing to show: no answer
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(shown.values, QStringList({"shown line"}));
        QVERIFY(shown.allOffTheMainThread());
    }

    void lengthTextCountsCharactersOrFileBytes()
    {
        Fixture f;
        const QString folder = f.home.dir.filePath("files");
        // Counted as user-visible characters: the combining mark joins its letter and the
        // skin-tone modifier joins its emoji. So this is 7, although its UTF-16 length is 11.
        const CopyRef text = textCopy(QString::fromUtf8("nai\u0308ve \U0001F44D\U0001F3FD")); // 7 characters
        // The cached path exists with 1500 bytes and the source path does not, so the size comes
        // from the cached file.
        const CopyRef cached = fileCopy("cached.png", writeFile(folder + "/cached.png", 1500), folder + "/gone.png");
        // Here the cached path is missing and the source holds 12345 bytes, so the size falls back
        // to the source file.
        const CopyRef source =
            fileCopy("source.png", folder + "/uncached.png", writeFile(folder + "/source.png", 12345));
        const CopyRef lost = fileCopy("lost.png", folder + "/none1.png", folder + "/none2.png");
        const CopyRef empty = textCopy(QString());
        QList<Copy> copies;
        for (const CopyRef& copy : {text, cached, source, lost, empty}) {
            copies.append(*copy);
        }
        QVERIFY(f.tm.managedObjectContext().insertCopies(copies));

        Answers<QString> answers;
        // Waits after each request so the answers arrive in request order and can be compared as
        // one list.
        for (const CopyRef& copy : {text, cached, source, lost, empty, textCopy("not stored")}) {
            f.tm.lengthText(copy, answers.completion());
            QVERIFY(f.tm.waitUntilIdle(10000));
        }
        f.tm.lengthText(std::make_shared<Copy>(Copy{"no digest", 1, {}, {}, {}}), answers.completion());
        QVERIFY(f.tm.waitUntilIdle(10000));
        // Seven requests give six answers. Sizes are in decimal units, so 1500 bytes reads "1.5
        // kB" and 12345 reads "12.3 kB". A file copy with neither file answers "", while empty
        // text answers "0 characters". Of the unstored copy and the digestless one, only one
        // answers (with ""); the other gives no answer.
        QCOMPARE(answers.values, QStringList({"7 characters", "1.5 kB", "12.3 kB", "", "0 characters", ""}));
        QVERIFY(answers.allOffTheMainThread());
    }

    void thumbnailsLoadFromBesideTheCachedFile()
    {
        Fixture f;
        const QString curl = writeFile(f.home.dir.filePath("files/abc/picture.png"), 10);
        // Thumbnails sit next to the cached file, and their name carries the point size and a @2x
        // suffix.
        QCOMPARE(TaskManager::thumbnailPath(curl, 32), curl + "_32x32@2x.png");
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::red);
        // The 32-point thumbnail is stored at double resolution (64×64), which is what
        // thumbnailImage returns.
        QVERIFY(image.save(TaskManager::thumbnailPath(curl, 32), "PNG"));
        // The 16-point thumbnail, at 32×32 pixels, is the one menuThumbnail loads.
        QVERIFY(image.scaled(32, 32).save(TaskManager::thumbnailPath(curl, 16), "PNG"));
        const QString bare = writeFile(f.home.dir.filePath("files/def/bare.png"), 10);

        Answers<std::optional<QImage>> picture, noThumbnail, noFile;
        f.tm.thumbnailImage(fileCopy("picture.png", curl, curl), picture.completion());
        f.tm.thumbnailImage(fileCopy("bare.png", bare, bare), noThumbnail.completion());
        f.tm.thumbnailImage(fileCopy("gone.png", curl + ".gone", curl), noFile.completion());
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(picture.values.size(), 1);
        QVERIFY(picture.values[0] && picture.values[0]->size() == QSize(64, 64));
        QVERIFY(picture.allOffTheMainThread());
        QCOMPARE(noThumbnail.values.size(), 1);
        // The file exists but has no thumbnail beside it: the completion runs with an empty
        // optional.
        QVERIFY(!noThumbnail.values[0]);
        // The cached file is missing: the completion is never called, unlike the no-thumbnail
        // case.
        QVERIFY(noFile.values.isEmpty());

        // menuThumbnail answers synchronously on the calling thread.
        const std::optional<QImage> menu = f.tm.menuThumbnail(fileCopy("picture.png", curl, curl));
        QVERIFY(menu && menu->size() == QSize(32, 32));
        QVERIFY(!f.tm.menuThumbnail(fileCopy("bare.png", bare, bare)));
        QVERIFY(!f.tm.menuThumbnail(fileCopy("gone.png", curl + ".gone", curl)));
        QVERIFY(!f.tm.menuThumbnail(textCopy("text")));
    }

    // Only the integer 1 sets previews in the large font.
    void previewHeightFollowsTheFontSetting()
    {
        Fixture f;
        const Variables& g = Variables::shared();
        // Reproduces the measurement: the application font at a pixel size, wrapped to the given
        // width.
        const auto measured = [](int pixels, const QString& text) {
            QFont font = QGuiApplication::font();
            font.setPixelSize(pixels);
            return QFontMetricsF(font)
                .boundingRect(QRectF(0, 0, 300, 999), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                .height();
        };
        const QString fiveLines = "one\ntwo\nthree\nfour\nfive";
        // With no setting, text is measured at 13 px plus 8 pixels of padding.
        QCOMPARE(f.tm.previewTextHeight(300, fiveLines), measured(13, fiveLines) + 8);
        // Any value other than the integer 1 keeps the small font.
        f.tm.d.insert(g.useLargeFont, qint64(2));
        QCOMPARE(f.tm.previewTextHeight(300, fiveLines), measured(13, fiveLines) + 8);
        f.tm.d.insert(g.useLargeFont, qint64(1));
        QCOMPARE(f.tm.previewTextHeight(300, fiveLines), measured(15, fiveLines) + 8);
        // Guards against both sizes measuring alike, which would make the comparisons above prove
        // nothing.
        QVERIFY(measured(15, fiveLines) > measured(13, fiveLines));
    }

    void versionOfTheApplication()
    {
        // With no bundle version property set, "2.0" is returned.
        QCOMPARE(TaskManager::appVersion(), "2.0");
        qApp->setProperty("CFBundleShortVersionString", 31); // not a text: the default stays
        QCOMPARE(TaskManager::appVersion(), "2.0");
        qApp->setProperty("CFBundleShortVersionString", "3.1");
        QCOMPARE(TaskManager::appVersion(), "3.1");
        // Clears the property so later tests see the default again.
        qApp->setProperty("CFBundleShortVersionString", QVariant());
    }

    void delayedWorkRunsLaterOnTheMainThread()
    {
        QThread* mainThread = QCoreApplication::instance()->thread();
        QList<QThread*> ranOn;
        // Scheduled from the main thread with the longer delay, 0.2 s.
        TaskManager::delay(0.2, [&] { ranOn.append(QThread::currentThread()); });
        QThread* worker =
            QThread::create([&] { TaskManager::delay(0.05, [&] { ranOn.append(QThread::currentThread()); }); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        // Delivers any pending events: neither callback may have run yet, since both wait for
        // their timers.
        QCoreApplication::processEvents();
        QVERIFY(ranOn.isEmpty());
        // QTRY_COMPARE spins the event loop until both timers fire. ranOn is written only on the
        // main thread, so it needs no lock.
        QTRY_COMPARE(ranOn.size(), 2);
        QCOMPARE(ranOn, QList<QThread*>({mainThread, mainThread}));
    }
};

QTEST_MAIN(StoreDisplayTest)
#include "store_display_test.moc"
