/*
 * Exercises the clipboard watcher against a fake pasteboard and keeper and an in-memory host,
 * checking which copies reach the host and that the watcher's change count follows the
 * pasteboard's. Each test drives the watcher through a board check, held passes, a put-back, a
 * reset or the keeper's owner-gone signal. It then waits in settle until the watcher's own queues
 * and the host's writer and main queues are empty before reading results. MemoryHost records only
 * text copies, under a mutex and in arrival order, and answers digest lookups from what it
 * recorded, so a copy stored once can be handed back later.
 */
#include "support/FakePlatform.h"

#include "store/ClipboardWatcher.h"

#include <QImage>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
// The type the fake pasteboard's plain text is offered under; tests set content and read offers by
// it.
const QString kText = "public.utf8-plain-text";

// The model as the watcher sees it: the copies it is handed, kept in memory.
class MemoryHost : public ClipboardWatcherHost {
public:
    // Set per test to make the host report a filtered source, which the tests expect to stop a
    // copy from being handed over while its change still counts.
    bool filtered = false;
    // keepsClipboard's answer; with it off, a vanished owner's content is not put back.
    bool keeps = true;

    OperationQueue& mainQueue() override { return main; }
    OperationQueue& storeWriterQueue() override { return writer; }
    Capture::Rules captureRules() const override { return {2000, false, {}, 16 * 1048576}; }
    bool isFilteredSource() const override { return filtered; }
    bool isCapturePaused() const override { return false; }
    bool keepsClipboard() const override { return keeps; }
    QString fileCachePath() const override { return QString(); }
    // Only answers whether the digest was recorded; nothing here reorders or changes what was
    // stored.
    bool bumpIfStored(const QString& md5) override
    {
        QMutexLocker lock(&mutex);
        return stored.contains(md5);
    }
    // Records text copies only; a kept item without text leaves both the map and the list
    // untouched, so captured images never show up in keptTexts.
    void storeKept(const Capture::Kept& kept) override
    {
        if (kept.text) {
            QMutexLocker lock(&mutex);
            stored.insert(kept.text->md5, *kept.text);
            texts.append(kept.text->content);
        }
    }
    // Lets the watcher look up a stored copy by digest; the vanished-owner test relies on it to
    // put the owner's text back.
    std::optional<Copy> storedCopy(const QString& md5) override
    {
        QMutexLocker lock(&mutex);
        return stored.contains(md5) ? std::optional(stored.value(md5)) : std::nullopt;
    }
    QStringList keptTexts() const
    {
        QMutexLocker lock(&mutex);
        return texts;
    }

    // Single-operation queues that settle waits on, besides the watcher's own queues.
    OperationQueue main{"main", OperationQueue::Kind::Main, 1};
    OperationQueue writer{"writer", OperationQueue::Kind::Background, 1};

private:
    // Guards stored and texts, which the background writer queue fills while the test thread reads
    // keptTexts.
    mutable QMutex mutex;
    QHash<QString, Copy> stored;
    QStringList texts; // in the order they were handed over
};

struct Fixture {
    FakePasteboard pasteboard;
    FakeClipboardKeeper keeper;
    MemoryHost host;
    // Built last from the three members above, so it is destroyed first; ~Fixture settles before
    // any of them go.
    ClipboardWatcher watcher{&pasteboard, &keeper, host};

    explicit Fixture(bool started = false)
    {
        // With reports on, a change to the fake pasteboard is reported to the watcher, so a
        // started watcher checks at once, as the held-passes test shows.
        pasteboard.reports = true;
        if (started) {
            watcher.start(1.0);
        }
    }
    // Settling in the body runs before any member is destroyed, so no queued pass outlives the
    // host or pasteboard it uses.
    ~Fixture() { settle(); }
    // Waits until every pass and what it handed on is done.
    bool settle()
    {
        // Settle counts as idle only when the watcher's queues and both host queues each report
        // zero operations.
        QList<OperationQueue*> queues = watcher.queues();
        queues += {&host.writer, &host.main};
        const auto idle = [&] {
            return std::all_of(queues.begin(), queues.end(),
                               [](OperationQueue* q) { return q->operationCount() == 0; });
        };
        // Returns false if the queues are still busy after 10000 ms, which the callers turn into a
        // test failure.
        return QTest::qWaitFor(idle, 10000);
    }
    void copyText(const QString& text)
    {
        pasteboard.setText(text);
        watcher.checkBoards();
        // QVERIFY inside a helper returns from the helper only, but the failure is still recorded
        // for the running test.
        QVERIFY(settle());
    }
};

// Writes a 20 by 10 solid green PNG into the folder and returns its path, giving copyBack an image
// file that exists.
QString writeImage(const QString& folder)
{
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString path = folder + "/picture.png";
    image.save(path, "PNG");
    return path;
}
} // namespace

class ClipboardWatcherTest : public QObject {
    Q_OBJECT

private slots:
    // Each change gets one pass; a filtered source or a password manager's
    // content moves the count all the same, and nothing is handed over.
    void eachChangeGetsOnePass_data()
    {
        // Each row's kept list is what the host must hold after two checks of one single change.
        QTest::addColumn<bool>("filteredSource");
        QTest::addColumn<bool>("markedSecret");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("a text") << false << false << QStringList{"copied"};
        QTest::newRow("a filtered source") << true << false << QStringList{};
        QTest::newRow("a password manager's") << false << true << QStringList{};
    }
    void eachChangeGetsOnePass()
    {
        QFETCH(bool, filteredSource);
        QFETCH(bool, markedSecret);
        QFETCH(QStringList, kept);
        Fixture f;
        f.host.filtered = filteredSource;
        // The plain text alone; the marked-secret row adds the password manager hint type beside
        // it.
        QList<QPair<QString, QByteArray>> content{{kText, "copied"}};
        if (markedSecret) {
            content.append({Capture::kPasswordManagerHint, "secret"});
        }
        f.pasteboard.set(content);
        // A change the watcher has not yet counted is pending work.
        QVERIFY(f.watcher.hasPendingWork());
        f.watcher.checkBoards();
        f.watcher.checkBoards(); // the same change again
        QVERIFY(f.settle());
        QCOMPARE(f.host.keptTexts(), kept);
        // Even when nothing is handed over, the watcher's count catches up with the pasteboard's,
        // so the change is never seen as new again.
        QCOMPARE(f.watcher.changeCount(), f.pasteboard.changeCount());
        QVERIFY(!f.watcher.hasPendingWork());
    }

    // While the passes are held (new copies are being merged), a change is left
    // alone, count and all; releasing them gives it its pass without a poll.
    void aChangeWhileThePassesAreHeldGetsItsPassOnRelease()
    {
        // Started, so the reported change triggers a check right away instead of waiting for an
        // explicit checkBoards.
        Fixture f(true);
        const int before = f.watcher.changeCount();
        f.watcher.holdPasses();
        f.pasteboard.setText("arrived while merging"); // reported: a check runs now
        // The check that ran while passes were held left the count where it was, so the change
        // stays pending.
        QCOMPARE(f.watcher.changeCount(), before);
        QVERIFY(f.watcher.hasPendingWork());
        f.watcher.releasePasses();
        // QTRY_COMPARE keeps running the event loop until the text arrives or its timeout passes;
        // no checkBoards is called, so release alone must run the pass.
        QTRY_COMPARE(f.host.keptTexts(), QStringList{"arrived while merging"});
        QCOMPARE(f.watcher.changeCount(), f.pasteboard.changeCount());
    }

    // What is put back is on the clipboard under the count its clearing
    // answered: no pass takes it for a new copy.
    void aPutBackIsNotTakenAgain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QStringList>("types");
        // A put-back that is written raises the pasteboard count by exactly one; the gone-file and
        // empty-text rows write nothing, so the offer still holds "before" as plain text.
        QTest::newRow("a text") << "text" << true << QStringList{"public.utf8-plain-text"};
        QTest::newRow("an image file") << "image" << true << QStringList{"text/uri-list", "public.png"};
        QTest::newRow("a file that is gone") << "gone" << false << QStringList{kText};
        QTest::newRow("an empty text") << "empty" << false << QStringList{kText};
    }
    void aPutBackIsNotTakenAgain()
    {
        QFETCH(QString, kind);
        QFETCH(bool, written);
        QFETCH(QStringList, types);
        QTemporaryDir folder;
        Fixture f;
        f.copyText("before");
        // A text copy whose digest is computed from its own content.
        Copy copy{"back again", 1, QString(), TVNCore::md5FromString("back again"), QString()};
        if (kind == "image" || kind == "gone") {
            const QString path = kind == "image" ? writeImage(folder.path()) : folder.path() + "/nothing.png";
            // Both file rows point the copy at the same path twice; the "gone" path is never
            // created in the folder.
            copy = Copy{"picture.png", 1, path, "0123456789abcdef0123456789abcdef", path};
        } else if (kind == "empty") {
            // Clearing the content makes this the empty-text row, which copyBack must refuse.
            copy.content.clear();
        }
        const int count = f.pasteboard.changeCount();
        // copyBack reports whether it wrote to the pasteboard.
        QCOMPARE(f.watcher.copyBack(copy), written);
        QCOMPARE(f.pasteboard.currentOffer()->types(), types);
        QCOMPARE(f.pasteboard.changeCount(), count + (written ? 1 : 0));
        // The watcher adopts the count its own write produced, so the checkBoards below finds
        // nothing new and keptTexts stays at "before".
        QCOMPARE(f.watcher.changeCount(), f.pasteboard.changeCount());
        f.watcher.checkBoards();
        QVERIFY(f.settle());
        QCOMPARE(f.host.keptTexts(), QStringList{"before"});
    }

    // There is something to reset while the clipboard holds what the watcher
    // did not empty; after a reset the counts agree and nothing is taken.
    void theCountsTellWhetherThereIsSomethingToReset_data()
    {
        QTest::addColumn<bool>("emptyAtStart");
        QTest::newRow("empty at start") << true;
        QTest::newRow("holding a text at start") << false;
    }
    void theCountsTellWhetherThereIsSomethingToReset()
    {
        QFETCH(bool, emptyAtStart);
        // Built without the fixture so the pasteboard can hold text before the watcher exists;
        // this watcher gets no keeper.
        FakePasteboard pasteboard;
        if (!emptyAtStart) {
            pasteboard.setText("there before");
        }
        MemoryHost host;
        ClipboardWatcher watcher(&pasteboard, nullptr, host);
        // With text there at start the two counts differ, meaning there is something to reset; an
        // empty pasteboard leaves them equal.
        QCOMPARE(watcher.lastResetCount() != watcher.changeCount(), !emptyAtStart);
        // Construction adopts the pasteboard's count without capturing, so the text there before
        // is never handed over.
        QCOMPARE(watcher.changeCount(), pasteboard.changeCount()); // never captured

        QSignalSpy moved(&watcher, &ClipboardWatcher::clipboardCountsChanged);
        watcher.resetClipboard();
        QVERIFY(pasteboard.isEmpty());
        QCOMPARE(watcher.changeCount(), pasteboard.changeCount());
        QCOMPARE(watcher.lastResetCount(), watcher.changeCount());
        // One reset emits clipboardCountsChanged exactly once.
        QCOMPARE(moved.count(), 1);
        watcher.checkBoards();
        // After the reset the counts agree, so a board check finds no pending work and stores
        // nothing.
        QVERIFY(!watcher.hasPendingWork());
        QVERIFY(host.keptTexts().isEmpty());
    }

    // An owner that went gets back the copy its content became, and only when
    // keeping is on and that content was kept.
    void aVanishedOwnerGetsItsOwnCopyBack_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("keeping");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << false << true << "the owner's";
        QTest::newRow("refused") << true << true << "";
        QTest::newRow("keeping off") << false << false << "";
    }
    void aVanishedOwnerGetsItsOwnCopyBack()
    {
        QFETCH(bool, refused);
        QFETCH(bool, keeping);
        QFETCH(QString, expected);
        Fixture f(true);
        // The test relies on the keeper already keeping once the watcher has started.
        QVERIFY(f.keeper.keeping);
        f.copyText("an older copy");
        // Filtered only while the owner's copy is made, so the "refused" row stores the older copy
        // but not the owner's.
        f.host.filtered = refused;
        f.host.keeps = keeping;
        f.copyText("the owner's");
        // Unfiltered again before the owner goes, so only how the owner's copy was captured
        // decides what comes back.
        f.host.filtered = false;
        f.pasteboard.set({}); // the owner goes
        // The owner leaves an empty pasteboard and the keeper signals it; only the owner's own
        // stored copy may be offered again, never the older one.
        emit f.keeper.ownerGone();
        QVERIFY(f.settle());
        // value_or turns a missing text type into an empty string, so an empty expected value
        // means no text was offered back.
        QCOMPARE(f.pasteboard.currentOffer()->stringForType(kText).value_or(QString()), expected);
        QCOMPARE(f.watcher.changeCount(), f.pasteboard.changeCount());
        // A put-back is not handed over again: the list holds only the texts copied through
        // copyText.
        const QStringList kept = refused ? QStringList{"an older copy"} : QStringList{"an older copy", "the owner's"};
        QCOMPARE(f.host.keptTexts(), kept);
    }
};

QTEST_MAIN(ClipboardWatcherTest)
#include "clipboard_watcher_test.moc"
