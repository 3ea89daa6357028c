/*
 * Tests TaskManager's store operations: history expiry, pinning, deleting, clearing and resetting,
 * cache removal, clipboard reset, the clipboard keeper's put-back and hand-over, text-file export
 * and web-address detection. The Fixture writes copies into the store, gives each one an empty
 * cached file in both cache folders, and can load them into the history list. Deletions are seen
 * through CopyHistory::copiesDeleted, collected into told. Store and cache work finishes on a
 * background queue, so checks of the store or caches come after waitUntilIdle. HistoryExpiry runs
 * passes that report the number deleted through passFinished.
 */
#include "support/ConsoleCapture.h"
#include "support/FakeModel.h"

#include "core/TextBounds.h"
#include "store/HistoryExpiry.h"
#include "store/TaskManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>
#include <sqlite3.h>
#include <torven/TVNCore.h>
#include <unistd.h>

namespace {
Copy textCopy(const QString& text, qint64 created)
{
    // The digest depends only on the text, so the same text with another creation time has the
    // same digest.
    return Copy{text, created, QString(), TVNCore::md5FromString(text), QString()};
}

} // namespace

class StoreOperationsTest : public QObject {
    Q_OBJECT

    struct Fixture : FakeModel {
        // Read once at construction, so every copy built from it shares one reference time.
        const qint64 now = QDateTime::currentSecsSinceEpoch();

        Fixture() { tm.launch(); }

        // Stores the copies with a folder in each cache; `load` also appends
        // them to the history, as the first load would.
        bool store(const QList<Copy>& copies, bool load = true)
        {
            // Nothing is written to the caches or the history if the store rejects the insert.
            if (!tm.managedObjectContext().insertCopies(copies)) {
                return false;
            }
            // Starts from what is already loaded, so a second load keeps the earlier copies ahead
            // of the new ones.
            QList<CopyRef> loaded = tm.history().copies();
            for (const Copy& copy : copies) {
                for (const QString& root : {*tm.copyCache().fileFolder(), *tm.copyCache().textFolder()}) {
                    QDir().mkpath(root + "/" + copy.md5);
                    // An empty marker file is enough for hasCache, which only checks that the
                    // digest's folder exists.
                    QFile file(root + "/" + copy.md5 + "/cached");
                    if (!file.open(QIODevice::WriteOnly)) {
                        return false;
                    }
                }
                loaded.append(std::make_shared<Copy>(copy));
            }
            if (load) {
                // load() replaces the list with the whole of `loaded`. With load false, the copies
                // exist only in the store and caches, like copies beyond the loaded history.
                tm.history().load(loaded);
            }
            return true;
        }
        QList<Copy> texts(const QString& prefix, int count, qint64 created) const
        {
            QList<Copy> copies;
            for (int i = 0; i < count; ++i) {
                // Each copy is one second older than the one before, so index 0 is the newest.
                copies.append(textCopy(prefix + QString::number(i), created - i));
            }
            return copies;
        }
        QStringList stored() { return tm.managedObjectContext().allDigests().value_or(QStringList()); }
        bool hasCache(const QString& md5) const
        {
            return QFileInfo::exists(*tm.copyCache().fileFolder() + "/" + md5) || QFileInfo::exists(*tm.copyCache().textFolder() + "/" + md5);
        }
        // The copies that copiesDeleted has told of, as "digest text" lines.
        QStringList told;
        void followDeletions()
        {
            // Records each copy in the order it was told; an unloaded copy may arrive with empty
            // content (see the reset test).
            QObject::connect(&tm.history(), &CopyHistory::copiesDeleted, [this](const QList<Copy>& copies) {
                for (const Copy& copy : copies) {
                    told.append(copy.md5 + " " + copy.content);
                }
            });
        }
        QStringList boardDigests() const
        {
            QStringList digests;
            for (const CopyRef& copy : tm.history().copies()) {
                digests.append(copy->md5);
            }
            return digests;
        }
    };

private slots:
    // The limits keep the newest copies: those of the last days and at most a
    // number of them. What goes leaves the store, the lists and the caches, in
    // batches; with no limit nothing goes.
    void expiryDeletesWhatIsBeyondTheLimits_data()
    {
        QTest::addColumn<qint64>("days");
        QTest::addColumn<qint64>("most");
        QTest::addColumn<int>("kept"); // of 250 copies, one a day from today on back
        // Zero for both limits means no limit, so all 250 stay.
        QTest::newRow("forever, no cap") << qint64(0) << qint64(0) << 250;
        QTest::newRow("1 week") << qint64(7) << qint64(0) << 7;
        QTest::newRow("1 year") << qint64(365) << qint64(0) << 250;
        QTest::newRow("at most 120") << qint64(0) << qint64(120) << 120;
        QTest::newRow("at most 1") << qint64(0) << qint64(1) << 1;
        // When both limits apply, the tighter one decides: 30 days beats 100 copies.
        QTest::newRow("1 month, at most 100") << qint64(30) << qint64(100) << 30;
        QTest::newRow("1 week, at most 3") << qint64(7) << qint64(3) << 3;
    }
    void expiryDeletesWhatIsBeyondTheLimits()
    {
        QFETCH(qint64, days);
        QFETCH(qint64, most);
        QFETCH(int, kept);
        Fixture f;
        // The clock says a day later than the real one: each copy is one day
        // older than its place, the newest one day old less a minute.
        const qint64 now = f.now + 86400;
        QList<Copy> copies;
        for (int i = 0; i < 250; ++i) {
            copies.append(textCopy(QString("day %1").arg(i), now - 86400 * (i + 1) + 60));
        }
        // Only the first 50 are loaded into the list; the other 200 live in the store alone.
        QVERIFY(f.store(copies.mid(0, 50)));
        QVERIFY(f.store(copies.mid(50), false));
        // The clock is injected so the ages above are exact whatever time the test runs.
        HistoryExpiry expiry(f.tm, [now] { return now; });
        QSignalSpy finished(&expiry, &HistoryExpiry::passFinished);
        f.tm.d.insert(f.g.keepDays, days);
        f.tm.d.insert(f.g.maxCopies, most);
        expiry.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // passFinished carries how many copies the pass deleted.
        QCOMPARE(finished.last().at(0).toLongLong(), qint64(250 - kept));
        QCOMPARE(f.stored().size(), kept);
        // Cache folders are removed on the background queue, so they are checked only after it is
        // idle.
        QVERIFY(f.tm.waitUntilIdle(10000));
        for (int i = 0; i < 250; ++i) {
            const QString& md5 = copies.at(i).md5;
            QCOMPARE(f.stored().contains(md5), i < kept);
            QCOMPARE(f.hasCache(md5), i < kept);
        }
        // The list holds at most the 50 loaded copies, less those that expired.
        QCOMPARE(f.tm.history().rowCount(), std::min(kept, 50));
    }

    // A limit that changes starts a pass at once.
    void aNewLimitStartsAPass()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("copy ", 10, f.now)));
        HistoryExpiry expiry(f.tm);
        QSignalSpy finished(&expiry, &HistoryExpiry::passFinished);
        expiry.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // With no limits set, the first pass deletes nothing.
        QCOMPARE(finished.last().at(0).toLongLong(), 0);
        f.tm.d.insert(f.g.maxCopies, qint64(4));
        // Only the setting changes here: the second pass starts without another start() call.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(f.stored().size(), 4);
    }

    // Expiry's store work waits for the store, not the windows: while another
    // connection holds the store's write lock, the main thread goes on (here it
    // is what lets go of the lock), and the pass then deletes everything due.
    void expiryWaitsForTheStoreOffTheMainThread()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("recent ", 3, f.now)));
        // 40 days old, so all 150 are beyond the 30-day limit set below.
        QVERIFY(f.store(f.texts("old ", 150, f.now - 86400 * 40), false));
        sqlite3* lock = nullptr;
        QCOMPARE(sqlite3_open(f.home.storePath().toUtf8().constData(), &lock), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock on a separate connection, so the expiry's deletions
        // must wait for it.
        QCOMPARE(sqlite3_exec(lock, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        HistoryExpiry expiry(f.tm);
        QSignalSpy finished(&expiry, &HistoryExpiry::passFinished);
        // The lock is held for a second, long after the first batch is found, and
        // is let go only when the main thread is free: a deletion waiting there
        // for it would give up first (after the store's 5 s).
        QTimer::singleShot(1000, [&] { sqlite3_exec(lock, "ROLLBACK;", nullptr, nullptr, nullptr); });
        f.tm.d.insert(f.g.keepDays, qint64(30));
        expiry.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        sqlite3_close(lock);
        QCOMPARE(finished.last().at(0).toLongLong(), qint64(150));
        QCOMPARE(f.stored().size(), 3);
        QVERIFY(f.tm.waitUntilIdle(10000));
        // Only the text feeds the digest, so this is the digest of the stored "old 0" despite the
        // other time.
        QVERIFY(!f.hasCache(f.texts("old ", 1, 0).first().md5));
        QCOMPARE(f.tm.history().rowCount(), 3);
    }

    // Pinned copies, loaded or not, outlive both limits and a clear that keeps
    // them; a clear of everything takes them too.
    void pinnedCopiesOutliveExpiryAndClear()
    {
        Fixture f;
        const QList<Copy> recent = f.texts("recent ", 5, f.now);
        const QList<Copy> older = f.texts("older ", 5, f.now - 200 * 86400);
        QVERIFY(f.store(recent));
        QVERIFY(f.store(older, false));
        const QString loadedPin = recent.at(3).md5;
        const QString olderPin = older.at(2).md5;
        // An unknown digest in the set does not make the call fail.
        QVERIFY(f.tm.setPinned({loadedPin, olderPin, QString(32, 'f')}, true));
        const CopyHistory& history = f.tm.history();
        QVERIFY(history.isPinned(loadedPin) && history.isPinned(olderPin));
        QVERIFY(!history.isPinned(QString(32, 'f'))); // not stored: not pinned
        // Row 3 of the list is recent.at(3), since the loaded copies are newest first.
        QVERIFY(history.index(3).data(CopyHistory::PinnedRole).toBool());
        QVERIFY(!history.index(0).data(CopyHistory::PinnedRole).toBool());

        HistoryExpiry expiry(f.tm);
        QSignalSpy finished(&expiry, &HistoryExpiry::passFinished);
        f.tm.d.insert(f.g.keepDays, qint64(30));
        f.tm.d.insert(f.g.maxCopies, qint64(2));
        expiry.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        const auto storedSet = [&f] {
            const QStringList digests = f.stored();
            return QSet<QString>(digests.cbegin(), digests.cend());
        };
        // The two newest unpinned copies survive the cap of two. Both pins survive, including one
        // 200 days past the day limit.
        QCOMPARE(storedSet(), QSet<QString>({recent.at(0).md5, recent.at(1).md5, loadedPin, olderPin}));
        // Stopped so that no further pass runs during the clears below.
        expiry.stop();

        QVERIFY(f.tm.clearHistory(TaskManager::PinnedCopies::Stay));
        QCOMPARE(storedSet(), QSet<QString>({loadedPin, olderPin}));
        // The unloaded pin stays in the store but never appears in the list.
        QCOMPARE(f.boardDigests(), QStringList{loadedPin});
        QVERIFY(history.isPinned(loadedPin));

        QVERIFY(f.tm.setPinned({loadedPin}, false));
        QVERIFY(!history.isPinned(loadedPin));
        QVERIFY(f.tm.clearHistory(TaskManager::PinnedCopies::Stay));
        QCOMPARE(f.stored(), QStringList{olderPin});
        // Go removes pinned copies too, and their pin records, as the next line checks.
        QVERIFY(f.tm.clearHistory(TaskManager::PinnedCopies::Go));
        QVERIFY(f.stored().isEmpty());
        QVERIFY(!history.isPinned(olderPin));
        QVERIFY(f.tm.managedObjectContext().pinnedDigests()->isEmpty());
    }

    void deletingARowAnswersItsIndex()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("row ", 5, f.now)));
        const CopyRef row3 = f.tm.history().copyAt(3);
        const QString next = f.tm.history().copyAt(4)->md5;

        // deleteCopy returns the list row it removed; -1 would mean no row.
        QCOMPARE(f.tm.deleteCopy(row3).value_or(-1), 3);
        QCOMPARE(f.tm.history().rowCount(), 4);
        QVERIFY(!f.boardDigests().contains(row3->md5));
        // The rows below the deleted one move up by one.
        QCOMPARE(f.tm.history().copyAt(3)->md5, next);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.stored().size(), 4);
        QVERIFY(!f.stored().contains(row3->md5));
        QVERIFY(!f.hasCache(row3->md5));
        QVERIFY(f.hasCache(next));
    }

    void deletingACopyThatLeftTheListStillDeletesItEverywhereElse()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("loaded ", 2, f.now)));
        const Copy old = textCopy("four months old", f.now - 120 * 86400);
        QVERIFY(f.store({old}, false));

        f.followDeletions();
        // No row is returned because the copy is not in the list. It is still told of and removed
        // from the store and caches.
        QVERIFY(!f.tm.deleteCopy(std::make_shared<Copy>(old)));
        QCOMPARE(f.told, QStringList{old.md5 + " four months old"});
        QCOMPARE(f.tm.history().rowCount(), 2);
        QVERIFY(f.tm.waitUntilIdle(10000));
        QVERIFY(!f.stored().contains(old.md5));
        QVERIFY(!f.hasCache(old.md5));

        // A copy without a digest names nothing to delete.
        QVERIFY(!f.tm.deleteCopy(std::make_shared<Copy>(Copy{"no digest", f.now, {}, {}, {}})));
        // A null copy is also refused, and the store and list stay as they were.
        QVERIFY(!f.tm.deleteCopy(nullptr));
        QCOMPARE(f.stored().size(), 2);
        QCOMPARE(f.tm.history().rowCount(), 2);
    }

    void deletingArchiveRowsRemovesThemFromStoreListAndCaches()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("archive ", 5, f.now - 40 * 86400)));
        const QStringList all = f.boardDigests();
        const QStringList chosen = {all[0], all[2], all[4]};

        QSignalSpy removed(&f.tm.history(), &CopyHistory::rowsRemoved);
        QStringList toldOf;
        for (const QString& md5 : chosen) {
            toldOf.append(md5 + " " + f.tm.history().copyAt(all.indexOf(md5))->content);
        }
        f.followDeletions();

        // An empty digest list returns false.
        QVERIFY(!f.tm.deleteCopies({}));
        QVERIFY(f.tm.deleteCopies(chosen));
        // Told in the order the digests were given, each with its content taken from the list.
        QCOMPARE(f.told, toldOf); // each deleted copy once, with what it held
        QCOMPARE(f.boardDigests(), QStringList({all[1], all[3]}));
        QCOMPARE(removed.size(), 3); // the views drop the three rows too
        QVERIFY(f.tm.waitUntilIdle(10000));
        const QStringList left = f.stored();
        QCOMPARE(QSet<QString>(left.begin(), left.end()), QSet<QString>({all[1], all[3]}));
        for (const QString& md5 : all) {
            QCOMPARE(f.hasCache(md5), !chosen.contains(md5));
        }
    }

    void aStoreThatRefusesToDeleteChangesNothing()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("kept ", 3, f.now)));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(f.home.storePath().toUtf8().constData(), &db), SQLITE_OK);
        // The trigger makes every delete on the Copy table abort with the message checked at the
        // end.
        QCOMPARE(sqlite3_exec(db,
                              "CREATE TRIGGER refuse BEFORE DELETE ON Copy"
                              " BEGIN SELECT RAISE(ABORT, 'deletion refused'); END;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        const QStringList digests = f.boardDigests();
        int resets = 0;
        f.center.addObserver(f.g.resetCopyTable, [&](const Notification&) { ++resets; });

        f.followDeletions();
        ConsoleCapture console;
        // All three operations must report failure and leave the list, store, caches and
        // notifications untouched.
        QVERIFY(!f.tm.deleteCopy(f.tm.history().copyAt(1)));
        QVERIFY(!f.tm.deleteCopies({digests[0], digests[2]}));
        QVERIFY(!f.tm.resetDatabase());
        QVERIFY(f.tm.waitUntilIdle(10000));
        const QString printed = console.text();

        QCOMPARE(f.boardDigests(), digests);
        QCOMPARE(f.stored().size(), 3);
        for (const QString& md5 : digests) {
            QVERIFY(f.hasCache(md5));
        }
        QCOMPARE(resets, 0);
        QVERIFY(f.told.isEmpty()); // nothing was deleted, so nothing is told
        // The logged messages pin how many failures were reported, and that the trigger's message
        // was passed on.
        QCOMPARE(printed.count("failed to batch delete: "), 2);
        QCOMPARE(printed.count("failed to batch delete archives: "), 1);
        QVERIFY(printed.contains("deletion refused"));
    }

    void resettingTheClipboardLeavesNothingToCapture()
    {
        Fixture f;
        f.pasteboard.setText("on the clipboard");
        // One capture, so the store holds one copy before the reset.
        f.tm.checkBoards();
        QVERIFY(f.tm.waitUntilIdle(10000));
        QCOMPARE(f.stored().size(), 1);

        f.tm.resetClipboard();
        QVERIFY(f.pasteboard.isEmpty());
        // The watcher's count is brought up to the pasteboard's and recorded as the reset point,
        // so the next check finds no change to capture.
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.count);
        QCOMPARE(f.tm.clipboardWatcher().lastResetCount(), f.tm.clipboardWatcher().changeCount());
        f.tm.checkBoards();
        QVERIFY(f.tm.waitUntilIdle(10000));
        // Still one: the emptied clipboard added nothing.
        QCOMPARE(f.stored().size(), 1);
    }

    // On by default, and turned off and on by any writer of the setting; the
    // limits follow the capture settings at each hand-over.
    void keepingTheClipboardFollowsItsSetting()
    {
        Fixture f;
        QVERIFY(f.keeper.keeping);
        // The default is stored as the integer 1, not as a boolean.
        QCOMPARE(f.tm.d.value(f.g.keepClipboard), QVariant(qint64(1)));
        QCOMPARE(f.keeper.limits().textBytes, TextBounds::maxUtf8Bytes(2000));
        QCOMPARE(f.keeper.limits().dataBytes, 16 * 1048576);
        // The size setting is in megabytes: 20 gives 20 × 1048576 bytes.
        f.tm.d.insert(f.g.sizeLimits, qint64(20));
        QCOMPARE(f.keeper.limits().dataBytes, 20 * 1048576);
        QVERIFY(f.keeper.limits().totalBytes >= 2 * f.keeper.limits().dataBytes);

        f.tm.setKeepClipboard(false);
        QVERIFY(!f.keeper.keeping);
        QCOMPARE(f.tm.d.value(f.g.keepClipboard), QVariant(qint64(0)));
        // Written straight into the settings, as a pane writes them: heard too.
        f.tm.d.insert(f.g.keepClipboard, qint64(1));
        QVERIFY(f.keeper.keeping);
    }

    // A clipboard whose owner vanished gets the copy its content became, as a
    // put-back: the watcher takes nothing, no copy is new or bumped, nobody is
    // notified.
    void aVanishedOwnerGetsItsCopyBack_data()
    {
        QTest::addColumn<bool>("on");
        // The clipboard's content when the owner goes; empty means nobody took it.
        QTest::addColumn<QString>("onClipboard"); // another program took it since; "" = nobody
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty clipboard") << true << ""
                                         << "row 0";
        QTest::newRow("taken again since") << true << "someone else's"
                                           << "someone else's";
        QTest::newRow("setting off") << false << ""
                                     << "";
    }
    void aVanishedOwnerGetsItsCopyBack()
    {
        QFETCH(bool, on);
        QFETCH(QString, onClipboard);
        QFETCH(QString, expected);
        Fixture f;
        // Notifications are on, so any copy the put-back wrongly treated as new would show up as a
        // delivery.
        f.tm.d.insert(f.g.useNotification, qint64(1));
        f.tm.setKeepClipboard(on);
        QVERIFY(f.store(f.texts("row ", 3, f.now - 100)));
        // The owner copied the newest copy again, and went.
        f.pasteboard.setText("row 0");
        f.tm.checkBoards();
        QVERIFY(f.tm.waitUntilIdle(10000));
        const QString newest = TVNCore::md5FromString("row 0");
        // The recapture above bumped row 0's creation time; it is set back so that any later bump
        // can be detected.
        QVERIFY(f.tm.managedObjectContext().updateCreated(newest, f.now - 100)); // as it was before
        // The owner's content vanishes and the clipboard is empty, unless the row puts another
        // program's text back.
        f.pasteboard.set({});
        if (!onClipboard.isEmpty()) {
            f.pasteboard.setText(onClipboard);
        }
        QVERIFY(f.tm.waitUntilIdle(10000));
        const int stored = f.stored().size();
        const int notified = f.notifier.delivered.size();

        // Emitted by hand, as if the keeper saw the owner leave.
        emit f.keeper.ownerGone();
        QVERIFY(f.tm.waitUntilIdle(10000));
        // The put-back happens only while keeping is on and the clipboard is still empty;
        // otherwise the clipboard is left as it is.
        QCOMPARE(f.pasteboard.currentOffer()->stringForType(f.g.typePlainText).value_or(QString()), expected);
        f.tm.checkBoards();
        QVERIFY(f.tm.waitUntilIdle(10000));
        // The put-back's change count is already known to the watcher, so the next check captures
        // nothing.
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.count);
        QCOMPARE(f.stored().size(), stored);
        QCOMPARE(f.tm.managedObjectContext().fetchCopy(newest)->value_or(Copy{}).created, f.now - 100);
        QCOMPARE(f.notifier.delivered.size(), notified);
    }

    // A quitting program's clipboard is put back as it offered it, unless it is
    // filtered as secret: then it is not served at all (fail closed).
    void aHandedOverClipboard_data()
    {
        using Targets = QList<std::pair<QString, QByteArray>>;
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<Targets>("content");
        QTest::addColumn<QString>("frontmost");
        QTest::addColumn<bool>("kept");
        // Two targets, the second one not text, so a kept hand-over must serve both as offered.
        const Targets text{{"UTF8_STRING", "kept text"}, {"GTK_TEXT_BUFFER_CONTENTS", "\x01"}};
        const QStringList textTypes{"UTF8_STRING", "GTK_TEXT_BUFFER_CONTENTS"};
        QTest::newRow("plain") << textTypes << text << "" << true;
        QTest::newRow("marked secret") << (textTypes + QStringList{"x-kde-passwordManagerHint"})
                                       << (text + Targets{{"x-kde-passwordManagerHint", "secret"}}) << "" << false;
        // The marker is offered but no content is given for it. Failing to read it still counts as
        // secret.
        QTest::newRow("marker refused") << (textTypes + QStringList{"x-kde-passwordManagerHint"}) << text << ""
                                        << false;
        // An empty marker also counts as secret; only a marker with some other value, as in the
        // next row, lets the content through.
        QTest::newRow("marker empty") << (textTypes + QStringList{"x-kde-passwordManagerHint"})
                                      << (text + Targets{{"x-kde-passwordManagerHint", ""}}) << "" << false;
        QTest::newRow("marker says not secret")
            << (textTypes + QStringList{"x-kde-passwordManagerHint"})
            << (text + Targets{{"x-kde-passwordManagerHint", "public"}}) << "" << true;
        QTest::newRow("concealed type") << (textTypes + QStringList{"org.nspasteboard.ConcealedType"}) << text << ""
                                        << false;
        // A frontmost application on the filter list blocks the hand-over even for plain content.
        QTest::newRow("password manager in front") << textTypes << text << "com.agilebits.onepassword" << false;
    }
    void aHandedOverClipboard()
    {
        using Targets = QList<std::pair<QString, QByteArray>>;
        QFETCH(QStringList, offered);
        QFETCH(Targets, content);
        QFETCH(QString, frontmost);
        QFETCH(bool, kept);
        Fixture f;
        QVERIFY(f.store(f.texts("row ", 1, f.now - 100)));
        // Captured before the hand-over; if the hand-over is refused, this plain-text offer stays
        // on the pasteboard.
        f.pasteboard.setText("the quitting program's");
        f.tm.checkBoards();
        QVERIFY(f.tm.waitUntilIdle(10000));
        if (!frontmost.isEmpty()) {
            f.workspace.frontmost = FrontmostApplication{frontmost, frontmost};
        }

        emit f.keeper.handedOver({offered, content});
        QVERIFY(f.tm.waitUntilIdle(10000));
        // A refused hand-over leaves only the earlier plain-text type.
        QStringList served{f.g.typePlainText};
        if (kept) {
            served.clear();
            // A kept hand-over serves every target of the content in its order.
            for (const auto& [target, bytes] : content) {
                served.append(target);
            }
        }
        QCOMPARE(f.pasteboard.typeList, served);
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.count);
        f.tm.checkBoards();
        QVERIFY(f.tm.waitUntilIdle(10000));
        // Two copies: the stored row and the text captured before the hand-over. Serving the
        // handed-over clipboard adds none.
        QCOMPARE(f.stored().size(), 2);
    }

    void resettingTheDatabaseErasesLoadedAndUnloadedCopies()
    {
        Fixture f;
        QVERIFY(f.store(f.texts("loaded ", 3, f.now)));
        const QList<Copy> unloaded = f.texts("older ", 2, f.now - 200 * 86400);
        QVERIFY(f.store(unloaded, false));
        const QStringList digests = f.stored();
        QCOMPARE(digests.size(), 5);
        int resets = 0;
        f.center.addObserver(f.g.resetCopyTable, [&](const Notification&) { ++resets; });

        QStringList toldOf;
        for (const CopyRef& copy : f.tm.history().copies()) {
            toldOf.append(copy->md5 + " " + copy->content);
        }
        for (const Copy& copy : unloaded) {
            // Unloaded copies are told with empty content, since only their digest is known.
            toldOf.append(copy.md5 + " "); // not loaded: its digest alone
        }
        f.followDeletions();
        QVERIFY(f.tm.resetDatabase());
        QCOMPARE(resets, 1);
        // Both lists are sorted because the order of the told copies is not checked.
        toldOf.sort();
        f.told.sort();
        QCOMPARE(f.told, toldOf);
        QVERIFY(f.tm.history().isEmpty());
        QVERIFY(f.tm.waitUntilIdle(10000));
        QVERIFY(f.stored().isEmpty());
        for (const QString& md5 : digests) {
            QVERIFY2(!f.hasCache(md5), qPrintable(md5));
        }
        // The cache roots themselves survive the reset; only the copies' folders inside them go.
        QVERIFY(QFileInfo(*f.tm.copyCache().fileFolder()).isDir());
        QVERIFY(QFileInfo(*f.tm.copyCache().textFolder()).isDir());
    }

    void cacheRemovalStaysInsideTheCacheFolders()
    {
        Fixture f;
        const QString keep = *f.tm.copyCache().fileFolder() + "/keep";
        QVERIFY(QDir().mkpath(keep));
        // None of these names may lead removal outside the cache folders or onto the roots. The
        // folder "keep" also survives the name "keep/".
        f.tm.removeCaches({QString(), QString("."), QString(".."), QString("../files"), QString("keep/")});
        QVERIFY(f.tm.waitUntilIdle(10000));
        QVERIFY(QFileInfo(keep).isDir());
        QVERIFY(QFileInfo(*f.tm.copyCache().textFolder()).isDir());
    }

    void aTextFileIsWrittenOncePerCopy()
    {
        Fixture f;
        const auto copy = std::make_shared<Copy>(textCopy("héllo\nworld", 1700000000));
        const std::optional<QUrl> url = f.tm.textFileURL(copy);
        QVERIFY(url);
        // The file is named after the creation time, inside the copy's own digest folder in the
        // text cache.
        const QString path = *f.tm.copyCache().textFolder() + "/" + copy->md5 + "/1700000000.txt";
        QCOMPARE(url->toLocalFile(), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), "héllo\nworld");
        file.close();

        // A second preview finds the file and leaves it alone.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("marker");
        file.close();
        QCOMPARE(f.tm.textFileURL(copy), url);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("marker"));
        file.close();

        // A bumped copy has a new creation time and so a file of its own.
        copy->created = 1700000100;
        // A new creation time gives a new file name, so a new file is written.
        const std::optional<QUrl> bumped = f.tm.textFileURL(copy);
        QVERIFY(bumped && *bumped != *url);
        QVERIFY(QFileInfo::exists(bumped->toLocalFile()));

        // Empty content gives no file.
        QVERIFY(!f.tm.textFileURL(std::make_shared<Copy>(Copy{QString(), 1, {}, copy->md5, {}})));
        // A digest of ".." is rejected, so no path is built from it.
        QVERIFY(!f.tm.textFileURL(std::make_shared<Copy>(Copy{"text", 1, {}, "..", {}})));
    }

    void webAddress_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("address"); // empty: not a web address

        // Trailing blanks are dropped before the check.
        QTest::newRow("scheme and host, two trailing blanks") << "https://example.com/a?b=1  "
                                                              << "https://example.com/a?b=1";
        QTest::newRow("scheme and host") << "http://example.org"
                                         << "http://example.org";
        // The whole content must be the address: text before it disqualifies.
        QTest::newRow("preceded by a word") << "see https://example.com"
                                            << "";
        QTest::newRow("bare host") << "example.com"
                                   << "";
        // A scheme with no host does not count.
        QTest::newRow("scheme without host") << "mailto:someone@example.com"
                                             << "";
        QTest::newRow("blank inside") << "https://exa mple.com"
                                      << "";
        QTest::newRow("only blanks") << "   "
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("trailing blank bound to the character before it") << QString::fromUtf8("x\u0600 ") << "";
    }

    void webAddress()
    {
        QFETCH(QString, content);
        QFETCH(QString, address);
        Fixture f;
        // The copy's creation time has no effect here; only its content is examined.
        const std::optional<QUrl> url = f.tm.webURL(std::make_shared<Copy>(textCopy(content, f.now)));
        // An empty optional compares as the empty string, matching the rows that expect no
        // address.
        QCOMPARE(url ? url->toString() : QString(), address);
    }
};

QTEST_MAIN(StoreOperationsTest)
#include "store_operations_test.moc"
