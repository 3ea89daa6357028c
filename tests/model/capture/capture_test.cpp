#include "support/FakeModel.h"
#include "support/FullDisk.h"

#include "platform/ClipboardPasteboard.h"
#include "store/TaskManager.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <torven/TVNCore.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kText = "public.utf8-plain-text";

// A real PNG padded with trailing bytes to the wanted size; image readers stop
// at the end of the PNG, so it still loads.
QString makeImageFile(const QString& folder, const QString& name, qint64 size, QColor colour = Qt::red)
{
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    bytes.append(QByteArray(qMax<qint64>(0, size - bytes.size()), '\0'));
    bytes.append(name.toUtf8()); // every file a different digest
    const QString path = folder + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pngData(int width, qsizetype size)
{
    QImage image(width, 60, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png + QByteArray(qMax<qsizetype>(0, size - png.size()), '\0');
}
} // namespace

class CaptureTest : public QObject {
    Q_OBJECT

    struct Fixture : FakeModel {

        explicit Fixture(bool reportsChanges = false)
        {
            pasteboard.reports = reportsChanges;
            tm.launch();
        }

        void pass()
        {
            tm.checkBoards();
            QVERIFY(tm.waitUntilIdle(10000));
        }
        void copyText(const QString& text)
        {
            pasteboard.setText(text);
            pass();
        }
        // The user's filters: the application "Vault" and the keyword "hunter2".
        void filterVaultAndHunter2()
        {
            tm.setKeepClipboard(true);
            tm.d.insert(g.useAppsFilter, qint64(1));
            tm.setFilteredApps("vault");
            tm.d.insert(g.useKeywordsFilter, qint64(1));
            tm.setKeywords("hunter2");
        }
        QStringList contents()
        {
            QStringList list;
            for (const CopyRef& copy : tm.managedObjectContext().fetchNewest(0, 1000).value_or({})) {
                list.append(copy->content);
            }
            return list;
        }
    };

private slots:
    void textCopiedTwiceIsStoredOnceAndBumped()
    {
        Fixture f;
        QSignalSpy moves(&f.tm.history(), &CopyHistory::rowsMoved);
        f.copyText("first");
        QTest::qWait(1100); // the second copy gets a later creation time
        f.copyText("second");
        QCOMPARE(f.tm.history().rowCount(), 2);
        QCOMPARE(f.tm.history().copies().first()->content, "second");
        const qint64 before = f.tm.history().copies().last()->created;
        QTest::qWait(1100);
        f.copyText("first");
        QCOMPARE(f.contents(), QStringList({"first", "second"}));
        QCOMPARE(f.tm.history().rowCount(), 2);
        QCOMPARE(f.tm.history().copies().first()->content, "first");
        QVERIFY(f.tm.history().copies().first()->created > before);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().at(1).toInt(), 1); // from the second row
    }

    void keywordFilterIgnoresExactLowercaseMatches()
    {
        Fixture f;
        f.tm.d.insert(f.g.useKeywordsFilter, qint64(1));
        f.tm.setKeywords("Lunch,pin");
        QCOMPARE(f.tm.keywords, QStringList({"lunch", "pin"}));
        for (const char* text : {"lunch", "Lunch", "my lunch", "pin"}) {
            f.copyText(text);
        }
        QCOMPARE(f.contents().size(), 2);
        QVERIFY(f.contents().contains("Lunch"));
        QVERIFY(f.contents().contains("my lunch"));
    }

    // The pass asks the workspace and the settings; a filtered change still
    // moves the change count, so it is not taken later.
    void aFilteredSourceOrASecretIsNeverStored()
    {
        Fixture f;
        f.workspace.frontmost = FrontmostApplication{"org.example.editor", "Editor"};
        f.tm.setFilteredApps("editor");
        f.tm.d.insert(f.g.useAppsFilter, qint64(1));
        f.copyText("from the editor");
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.changeCount());
        f.tm.d.insert(f.g.useAppsFilter, qint64(0));
        f.pasteboard.set({{kText, "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
        f.pass();
        f.copyText("taken");
        QCOMPARE(f.contents(), QStringList({"taken"}));
    }

    // Nothing of a change made while capture is paused is read, not even at
    // resume, nor what a quitting program would hand over; the next change after
    // the pause is taken again.
    void nothingIsTakenWhileCaptureIsPaused()
    {
        Fixture f;
        f.tm.setKeepClipboard(true);
        f.copyText("before");
        QVERIFY(f.tm.capturePause.pause());
        f.copyText("while paused");
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.changeCount());
        const ClipboardKeeper::Limits limits = f.keeper.limits();
        QCOMPARE(limits.totalBytes + limits.textBytes + limits.dataBytes, 0);
        emit f.keeper.handedOver({{"UTF8_STRING"}, {{"UTF8_STRING", "while paused"}}});
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.pasteboard.currentOffer()->types(), QStringList{kText});
        f.tm.capturePause.resume();
        f.pass();
        QVERIFY(f.keeper.limits().totalBytes > 0);
        f.copyText("after");
        QCOMPARE(f.contents(), QStringList({"after", "before"}));
    }

    // What a program hands over as it quits is served only when the copy made
    // in it was kept: never what its filtered source, a keyword or the length
    // limit refused, even once another program is in front.
    void aHandedOverClipboardIsServedOnlyWhenItsCopyWasKept_data()
    {
        QTest::addColumn<QString>("frontmost"); // when the copy was made
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("served");
        QTest::newRow("kept") << "Editor"
                              << "a copy" << true;
        QTest::newRow("kept before") << "Editor"
                                     << "an older copy" << true;
        QTest::newRow("a filtered application") << "Vault"
                                                << "a copy" << false;
        QTest::newRow("a password manager") << "KeePassXC"
                                            << "a copy" << false;
        QTest::newRow("a keyword") << "Editor"
                                   << "hunter2" << false;
        QTest::newRow("over the length limit") << "Editor" << QString(2500, 'x') << false;
    }
    void aHandedOverClipboardIsServedOnlyWhenItsCopyWasKept()
    {
        QFETCH(QString, frontmost);
        QFETCH(QString, text);
        QFETCH(bool, served);
        Fixture f;
        f.filterVaultAndHunter2();
        f.copyText("an older copy");
        f.workspace.frontmost = FrontmostApplication{frontmost, frontmost};
        f.copyText(text);
        f.workspace.frontmost = FrontmostApplication{"org.example.Terminal", "Terminal"};
        const QStringList stored = f.contents();

        emit f.keeper.handedOver({{"UTF8_STRING"}, {{"UTF8_STRING", text.toUtf8()}}});
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.pasteboard.currentOffer()->types(), served ? QStringList{"UTF8_STRING"} : QStringList{kText});
        f.pass();
        QCOMPARE(f.contents(), stored);
    }

    // An owner that went without handing its clipboard over gets back what was
    // on the clipboard then, the copy its content became, or nothing: never an
    // older copy in place of content that was refused or never seen.
    void aVanishedOwnerGetsOnlyItsOwnCopyBack_data()
    {
        QTest::addColumn<QString>("frontmost"); // when the copy was made
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("seen"); // a pass took the change before the owner went
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << "Editor"
                              << "the owner's" << true << "the owner's";
        QTest::newRow("kept before") << "Editor"
                                     << "an older copy" << true << "an older copy";
        QTest::newRow("a filtered application") << "Vault"
                                                << "the owner's" << true << "";
        QTest::newRow("a password manager") << "org.keepassxc.KeePassXC"
                                            << "the owner's" << true << "";
        QTest::newRow("a keyword with a line end") << "Editor"
                                                   << "hunter2\n"
                                                   << true << "";
        QTest::newRow("over the length limit") << "Editor" << QString(2500, 'x') << true << "";
        QTest::newRow("gone before a pass saw it") << "Editor"
                                                   << "the owner's" << false << "";
    }
    void aVanishedOwnerGetsOnlyItsOwnCopyBack()
    {
        QFETCH(QString, frontmost);
        QFETCH(QString, text);
        QFETCH(bool, seen);
        QFETCH(QString, expected);
        Fixture f;
        f.filterVaultAndHunter2();
        f.copyText("an older copy");
        f.workspace.frontmost = FrontmostApplication{frontmost, frontmost};
        {
            // Both changes come before the watcher looks, when not seen.
            QSignalBlocker quiet(seen ? nullptr : &f.pasteboard);
            f.pasteboard.setText(text);
            QVERIFY(f.tm.waitUntilIdle(10000));
            f.workspace.frontmost.reset();
            f.pasteboard.set({}); // the owner goes
        }
        QVERIFY(f.tm.waitUntilIdle(10000));
        const QStringList stored = f.contents();

        emit f.keeper.ownerGone();
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.pasteboard.currentOffer()->stringForType(kText).value_or(QString()), expected);
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.changeCount());
        QCOMPARE(f.contents(), stored);
    }

    void imageFilesWithinTheSizeLimitAreCachedWithThumbnails()
    {
        Fixture f;
        QTemporaryDir files;
        const QString small = makeImageFile(files.path(), "small photo.png", 4 * 1048576);
        const QString large = makeImageFile(files.path(), "large.png", 6 * 1048576);

        // With the default limit 0 no file is ever taken.
        f.pasteboard.set({{"text/uri-list", "file://" + small.toUtf8()}}, {QUrl::fromLocalFile(small)});
        f.pass();
        QVERIFY(f.contents().isEmpty());

        f.tm.d.insert(f.g.sizeLimits, qint64(5));
        QFile smallFile(small);
        QVERIFY(smallFile.open(QIODevice::ReadOnly));
        const QString digest = TVNCore::md5StringFromData(smallFile.readAll());
        QStringList thumbnailsAnnounced;
        f.center.addObserver(digest, [&](const Notification& note) {
            thumbnailsAnnounced.append(note.object.toMap().value("content").toString());
        });
        f.pasteboard.set({{"text/uri-list", {}}}, {QUrl::fromLocalFile(small), QUrl::fromLocalFile(large),
                                                   QUrl::fromLocalFile(files.filePath("gone.png"))});
        f.pass();
        QCOMPARE(f.contents(), QStringList({"small photo.png"}));
        const auto copy = f.tm.managedObjectContext().fetchCopy(digest).value_or(std::nullopt);
        QVERIFY(copy);
        QCOMPARE(copy->url, small);
        QCOMPARE(copy->curl, f.home.cacheFolder() + "/files/" + digest + "/small photo.png");
        QCOMPARE(QFileInfo(copy->curl).size(), QFileInfo(small).size());
        for (int size : {32, 16}) {
            QFile thumbnail(TaskManager::thumbnailPath(copy->curl, size));
            QVERIFY2(thumbnail.open(QIODevice::ReadOnly), qPrintable(thumbnail.fileName()));
            QVERIFY(thumbnail.read(8).startsWith("\x89PNG"));
        }
        QCOMPARE(thumbnailsAnnounced, QStringList({TaskManager::thumbnailPath(copy->curl, 32)}));
    }

    void imageOnlyClipboardIsStoredAsImageData()
    {
        Fixture f;
        QImage image(120, 60, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        f.pasteboard.set({{"public.png", png}});
        f.pass();
        QVERIFY(f.contents().isEmpty()); // size limit 0: no images

        f.tm.d.insert(f.g.sizeLimits, qint64(1));
        f.pasteboard.set({{"public.png", png}, {"image/bmp", "BM"}});
        f.pass();
        const QString digest = TVNCore::md5StringFromData(png);
        QCOMPARE(f.contents(), QStringList({digest + ".png"}));
        const auto copy = f.tm.managedObjectContext().fetchCopy(digest).value_or(std::nullopt);
        QCOMPARE(copy->url, copy->curl);
        QFile cached(copy->curl);
        QVERIFY(cached.open(QIODevice::ReadOnly));
        QCOMPARE(cached.readAll(), png);
        QVERIFY(QFileInfo::exists(TaskManager::thumbnailPath(copy->curl, 32)));
        QVERIFY(QFileInfo::exists(TaskManager::thumbnailPath(copy->curl, 16)));

        // Bytes that are not an image give no copy.
        f.pasteboard.set({{"public.png", "not really a png"}});
        f.pass();
        QCOMPARE(f.contents().size(), 1);
    }

    // A copy is stored with its cached file and thumbnails or not at all; the
    // user is told once that the disk is full, and once that it works again.
    void anImageThatCannotBeCachedIsNotStored()
    {
        Fixture f;
        f.tm.d.insert(f.g.sizeLimits, qint64(5));
        QTemporaryDir files;
        const QString original = makeImageFile(files.path(), "photo.png", 2 * 1048576);
        const QByteArray data = pngData(120, 2 * 1048576);
        {
            // Room for the store's small writes, not for a 2 MB file.
            FullDisk full(1048576);
            f.pasteboard.set({{"text/uri-list", {}}}, {QUrl::fromLocalFile(original)});
            f.pass();
            f.pasteboard.set({{"public.png", data}});
            f.pass();
        }
        QVERIFY(f.contents().isEmpty());
        QVERIFY(f.tm.history().isEmpty());
        QCOMPARE(f.notifier.delivered.size(), 1);
        QCOMPARE(f.notifier.delivered.first().first, QString("Quillo cannot save to disk"));
        QVERIFY2(f.notifier.delivered.first().second.contains(f.home.cacheFolder() + "/files/"),
                 qPrintable(f.notifier.delivered.first().second));

        f.pasteboard.set({{"public.png", data}});
        f.pass();
        f.pasteboard.set({{"text/uri-list", {}}}, {QUrl::fromLocalFile(original)});
        f.pass();
        QCOMPARE(f.contents().size(), 2);
        for (const CopyRef& copy : f.tm.history().copies()) {
            QCOMPARE(QFileInfo(copy->curl).size(), qint64(2 * 1048576) + (copy->url == original ? 9 : 0));
            QVERIFY(QFileInfo(TaskManager::thumbnailPath(copy->curl, 16)).size() > 0);
        }
        QCOMPARE(f.notifier.delivered.size(), 2);
        QCOMPARE(f.notifier.delivered.last(), qMakePair(QString("Quillo saves to disk again"),
                                                        "Writing to " + f.home.cacheFolder() + " works again."));
    }

    void aFullStoreIsToldOnceAndItsRecoveryToo()
    {
        Fixture f;
        {
            FullDisk full;
            f.copyText("first text lost");
            f.copyText("second text lost");
        }
        QVERIFY(f.contents().isEmpty());
        QCOMPARE(f.notifier.delivered.size(), 1);
        QCOMPARE(f.notifier.delivered.first().first, QString("Quillo cannot save to disk"));
        QVERIFY(f.notifier.delivered.first().second.startsWith("Writing " + f.home.storePath() + " failed: "));

        f.copyText("kept again");
        QCOMPARE(f.contents(), QStringList({"kept again"}));
        QCOMPARE(f.notifier.delivered.size(), 2);
        QCOMPARE(f.notifier.delivered.last().second, "Writing to " + f.home.dataFolder() + " works again.");
    }

    // Copying an image again refreshes its cache from the original only with the
    // bytes that were copied: never from a FIFO, a device or an edited file, and
    // never by removing the cached file first.
    void recachingKeepsTheCachedBytes_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<bool>("cacheLost");
        QTest::addColumn<bool>("restored");
        QTest::newRow("cache lost, original intact") << "intact" << true << true;
        QTest::newRow("original edited") << "edited" << false << false;
        QTest::newRow("original edited, cache lost") << "edited" << true << false;
        QTest::newRow("original is /dev/zero") << "zero" << false << false;
        QTest::newRow("original is a FIFO") << "fifo" << false << false;
        QTest::newRow("original is a FIFO, cache lost") << "fifo" << true << false;
    }
    void recachingKeepsTheCachedBytes()
    {
        QFETCH(QString, original);
        QFETCH(bool, cacheLost);
        QFETCH(bool, restored);
        Fixture f;
        f.tm.d.insert(f.g.sizeLimits, qint64(1));
        QTemporaryDir files;
        const QString path = makeImageFile(files.path(), "picture.png", 5000);
        const QByteArray bytes = readFile(path);
        f.pasteboard.set({{"text/uri-list", {}}}, {QUrl::fromLocalFile(path)});
        f.pass();
        QCOMPARE(f.tm.history().rowCount(), 1);
        const CopyRef copy = f.tm.history().copies().first();
        QCOMPARE(readFile(copy->curl), bytes);

        QFile::remove(path);
        if (original == "intact") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        } else if (original == "edited") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes + "edited since");
        } else if (original == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (cacheLost) {
            QVERIFY(QFile::remove(copy->curl));
        }
        f.tm.recacheCopy(copy->md5);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(readFile(copy->curl), cacheLost && !restored ? QByteArray() : bytes);
        QCOMPARE(QFileInfo::exists(copy->curl), !cacheLost || restored);
    }

    // Where the clipboard reports every change, nothing polls it at rest;
    // elsewhere its change count is read once a second.
    void theClipboardIsPolledOnlyWhereItReportsNoChanges_data()
    {
        QTest::addColumn<bool>("reports");
        QTest::newRow("reports its changes") << true;
        QTest::newRow("reports none") << false;
    }
    void theClipboardIsPolledOnlyWhereItReportsNoChanges()
    {
        QFETCH(bool, reports);
        Fixture f(reports);
        f.pasteboard.countReads = 0;
        QTest::qWait(1300);
        QCOMPARE(f.pasteboard.countReads > 0, !reports);

        f.pasteboard.setText("reported change");
        QTRY_COMPARE(f.contents(), QStringList({"reported change"}));
    }

    // No poll follows a change that came while a merge ran: the merge's end
    // starts its pass.
    void aChangeDuringTheMergeGetsItsPassWhenTheMergeEnds()
    {
        Fixture f(true);
        f.copyText("merged");
        QList<int> countsDuringMerge;
        QObject::connect(&f.tm.history(), &QAbstractItemModel::rowsInserted, [&] {
            if (countsDuringMerge.isEmpty()) {
                f.pasteboard.setText("arrived while merging"); // reported during the merge
                countsDuringMerge.append(f.tm.clipboardWatcher().changeCount());
            }
        });
        f.copyText("starts a merge");
        QCOMPARE(countsDuringMerge.size(), 1);
        QTRY_COMPARE(f.contents(), QStringList({"arrived while merging", "starts a merge", "merged"}));
    }

    void newCopiesAreMergedAnnouncedAndNotified()
    {
        Fixture f;
        f.tm.d.insert(f.g.useNotification, qint64(1));
        int refreshes = 0;
        QList<int> indexes;
        QObject::connect(&f.tm.history(), &CopyHistory::copiesAdded, [&](const QList<CopyRef>& copies) {
            ++refreshes;
            // Where the last batch landed in the list.
            indexes.clear();
            for (const CopyRef& copy : copies) {
                indexes.append(f.tm.history().rowOf(copy->md5).value_or(-1));
            }
            std::sort(indexes.begin(), indexes.end());
        });
        f.copyText("hello");
        QCOMPARE(refreshes, 1);
        QCOMPARE(indexes, QList<int>({0}));
        QCOMPARE(f.notifier.delivered.size(), 1);
        QCOMPARE(f.notifier.delivered.first(), qMakePair(QString("New copy collected."), QString("hello")));

        QList<QVariantMap> batch;
        for (int i = 0; i < 3; ++i) {
            batch.append({{"created", qint64(100 + i)},
                          {"md5", QString(32, QChar('a' + i))},
                          {"content", QString::number(i)},
                          {"url", QString()},
                          {"curl", QString()}});
        }
        f.tm.insertCopies(batch, false);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.notifier.delivered.last().first, QString("You have 3 new copies collected."));
        QCOMPARE(f.tm.history().copies().first()->content, "hello"); // sorted newest first
        QCOMPARE(indexes, QList<int>({1, 2, 3}));

        // One character of many marks is sent as far as it is laid out.
        const QString marks(20000, QChar(0x0301));
        f.copyText("a" + marks + "b");
        QCOMPARE(f.notifier.delivered.last().second, "a" + marks.left(31) + "b");
    }

    // A batch goes where sorting the whole list by age put it: newest first, a
    // new copy before the loaded ones of its second; a copy a bump has listed
    // already is not listed twice.
    void aBatchIsMergedAtItsPlaceAmongTheLoadedCopies()
    {
        Fixture f;
        const auto listed = [](const QString& content, qint64 created) {
            return std::make_shared<Copy>(
                Copy{content, created, QString(), TVNCore::md5FromString(content), QString()});
        };
        f.tm.history().load({listed("bumped", 500), listed("300", 300), listed("200", 200), listed("100", 100)});
        QList<QVariantMap> batch;
        for (const auto& [content, created] : QList<std::pair<QString, qint64>>{
                 {"new 250", 250}, {"new 200", 200}, {"new 50", 50}, {"bumped", 450}, {"new 400", 400}}) {
            batch.append({{"created", created},
                          {"md5", TVNCore::md5FromString(content)},
                          {"content", content},
                          {"url", QString()},
                          {"curl", QString()}});
        }
        f.tm.insertCopies(batch, false);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QStringList order;
        for (const CopyRef& copy : f.tm.history().copies()) {
            order.append(copy->content);
        }
        QCOMPARE(order, QStringList({"bumped", "new 400", "300", "new 250", "new 200", "200", "100", "new 50"}));
    }

    // The main thread's share of a refresh is posted to it, never waited for: the
    // serial queue goes on with a bump while the main thread is busy.
    void aBusyMainThreadHoldsUpNoQueue()
    {
        Fixture f;
        const QString digest = TVNCore::md5FromString("old");
        f.tm.insertCopies(QList<QVariantMap>{{{"created", qint64(100)},
                                              {"md5", digest},
                                              {"content", "old"},
                                              {"url", QString()},
                                              {"curl", QString()}}},
                          false);
        QVERIFY(f.tm.waitUntilIdle(10000));
        f.tm.batchRefresh(f.tm.history().copies()); // its batch is refreshed again
        f.tm.bumpCopy(digest);
        const auto created = [&] {
            return f.tm.managedObjectContext().fetchCopy(digest).value_or(std::nullopt).value_or(Copy{}).created;
        };
        const QDeadlineTimer deadline(5000);
        while (created() == 100 && !deadline.hasExpired()) {
            QThread::msleep(5); // no events handled
        }
        QVERIFY(created() != 100);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.tm.history().copies().first()->md5, digest);
        QCOMPARE(f.tm.history().copies().first()->created, created());
    }

    // One digest, one row, one count: in the store, in the history and in what the
    // user is told.
    void oneDigestIsOneCopyEverywhere()
    {
        Fixture f;
        f.tm.d.insert(f.g.useNotification, qint64(1));
        f.tm.d.insert(f.g.sizeLimits, qint64(1));
        QSignalSpy inserted(&f.tm.history(), &CopyHistory::rowsInserted);
        QSignalSpy moved(&f.tm.history(), &CopyHistory::rowsMoved);

        // Two files with the same bytes in one change.
        QTemporaryDir files;
        const QString first = makeImageFile(files.path(), "first.png", 0);
        const QString second = files.filePath("second.png");
        QVERIFY(QFile::copy(first, second));
        f.pasteboard.set({{"text/uri-list", {}}}, {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        f.pass();
        QCOMPARE(f.contents(), QStringList({"first.png"}));
        QCOMPARE(f.tm.history().rowCount(), 1);
        QCOMPARE(f.tm.history().copies().first()->content, "first.png");
        QCOMPARE(f.notifier.delivered, (QList<QPair<QString, QString>>{{"New copy collected.", "first.png"}}));
        QCOMPARE(inserted.size(), 1);

        // The same text copied twice within a moment: each pass finds it not yet
        // stored and inserts it.
        const QVariantMap text{{"created", QDateTime::currentSecsSinceEpoch()},
                               {"md5", TVNCore::md5FromString("twice")},
                               {"content", "twice"},
                               {"url", QString()},
                               {"curl", QString()}};
        f.tm.insertCopies({text}, true);
        f.tm.insertCopies({text}, true);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.contents().size(), 2);
        QCOMPARE(f.tm.history().rowCount(), 2);
        QCOMPARE(f.tm.history().copies().first()->content, "twice");
        QCOMPARE(f.notifier.delivered.size(), 2);
        QCOMPARE(f.notifier.delivered.last(), qMakePair(QString("New copy collected."), QString("twice")));
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(moved.size(), 0);

        // Copied again once it is stored but before the list has taken it in: the
        // bump brings it into the list, the merge of its batch adds nothing more.
        const QString digest = TVNCore::md5FromString("again");
        QVariantMap again = text;
        again.insert("md5", digest);
        again.insert("content", "again");
        f.tm.insertCopies({again}, true);
        while (f.tm.managedObjectContext().countCopies(digest).value_or(0) != 1) {
            QThread::msleep(1); // no events handled: the batch waits on q0
        }
        QVERIFY(f.tm.copyExists(digest, true));
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.contents().size(), 3);
        QCOMPARE(f.tm.history().rowCount(), 3);
        QCOMPARE(f.tm.history().copies().first()->content, "again");
        QCOMPARE(f.notifier.delivered.size(), 3);
        QCOMPARE(inserted.size(), 3);
    }

    // What the terminate rule waits for: every place a copy of the user's can be
    // on its way into the store.
    void pendingWorkCoversEveryStepOfACopy()
    {
        Fixture f;
        QVERIFY(f.tm.waitUntilIdle(10000));
        QVERIFY(!f.tm.hasPendingWork());
        f.pasteboard.setText("on its way");
        QVERIFY(f.tm.hasPendingWork()); // a change the watcher has not taken yet
        QSemaphore writerFree;
        f.tm.performOnPrivateContext([&] { writerFree.acquire(); });
        f.tm.checkBoards();
        QVERIFY(f.tm.hasPendingWork()); // the pass, then the store writer
        writerFree.release();
        QVERIFY(f.tm.waitUntilIdle(10000));
        QVERIFY(!f.tm.hasPendingWork());
        QCOMPARE(f.contents(), QStringList({"on its way"}));
    }

    void anOldCopyCopiedAgainComesBackToTheTop()
    {
        Fixture f;
        const QString digest = TVNCore::md5FromString("from last year");
        QVERIFY(f.tm.managedObjectContext().insertCopies(
            {Copy{"from last year", QDateTime::currentSecsSinceEpoch() - 400 * 86400, "", digest, ""}}));
        f.copyText("from last year");
        QCOMPARE(f.contents(), QStringList({"from last year"}));
        QCOMPARE(f.tm.history().rowCount(), 1);
        QVERIFY(f.tm.history().copies().first()->created > QDateTime::currentSecsSinceEpoch() - 60);
    }

    // Qt's own clipboard where it is not read through X11 (here the offscreen
    // platform's) answers on the main thread only; a copy is still kept.
    void qtsOwnClipboardIsReadOnTheMainThread()
    {
        TestHome home;
        ClipboardPasteboard pasteboard;
        QVERIFY(pasteboard.readsOnMainThreadOnly());
        FakeWorkspace workspace;
        FakeNotifier notifier;
        FakeAlerts alerts;
        NotificationCenter center;
        TaskManager tm{{&pasteboard, &workspace, &notifier, &alerts, nullptr, nullptr}, center};
        tm.launch();
        QGuiApplication::clipboard()->setText("from Qt's clipboard");
        tm.checkBoards();
        QVERIFY(tm.waitUntilIdle(10000));
        const QList<CopyRef> stored = *tm.managedObjectContext().fetchNewest(0, 10);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->content, "from Qt's clipboard");
    }
};

QTEST_MAIN(CaptureTest)
#include "capture_test.moc"
