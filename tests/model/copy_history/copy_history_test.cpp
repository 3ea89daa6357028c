/*
 * Tests the copy history item model, whose rows are shared copies kept newest first by creation
 * second, under a model tester that checks every change signal as it happens. Copies are built
 * from "name@created" strings, with content equal to the name and a digest made by padding the
 * name with zeros to 32 digits, so one short string gives a row's name, digest and date. Each test
 * compares the resulting row names with the model signals and the history's own added, bumped and
 * deleted signals. Together they cover the two-step first load, batch merges, bumps, removal by
 * copy or digest, clearing and date clamping.
 */
#include "store/CopyHistory.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {
// A copy whose content is its name and whose digest is the name padded to 32 digits.
CopyRef copyOf(const QString& name, qint64 created)
{
    // No paths are set; the digest for "b" is "b" followed by 31 zeros.
    return std::make_shared<Copy>(Copy{name, created, {}, name.leftJustified(32, '0'), {}});
}

QString digestOf(const QString& name)
{
    // Same padding as copyOf, so digestOf("b") matches the copy built from "b".
    return name.leftJustified(32, '0');
}

// "name@created" entries, newest first.
QList<CopyRef> copiesOf(const QStringList& entries)
{
    QList<CopyRef> copies;
    for (const QString& entry : entries) {
        // section splits at '@': "m@25" gives name "m" and created 25; a missing or malformed date
        // parses as 0.
        copies.append(copyOf(entry.section('@', 0, 0), entry.section('@', 1).toLongLong()));
    }
    return copies;
}

QStringList namesOf(const QList<CopyRef>& copies)
{
    QStringList names;
    for (const CopyRef& copy : copies) {
        names.append(copy->content);
    }
    return names;
}

QStringList namesOf(const QList<Copy>& copies)
{
    QStringList names;
    for (const Copy& copy : copies) {
        // Copies told of by digest alone have no content, so they show as "#" and the first digit
        // of the digest: digestOf("9") starts with 9 and gives "#9".
        names.append(copy.content.isEmpty() ? "#" + copy.md5.left(1) : copy.content);
    }
    return names;
}

// The history under a model tester, which checks every change against the
// rules of item models as it happens.
struct Checked {
    CopyHistory history;
    // QtTest reporting mode makes any item-model rule the history breaks fail the running test.
    QAbstractItemModelTester tester{&history, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // load takes the list as given, which copiesOf already supplies newest first.
    explicit Checked(const QStringList& entries) { history.load(copiesOf(entries)); }
    QStringList rows() const { return namesOf(history.copies()); }
};
} // namespace

class CopyHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void rolesTellTheCopy()
    {
        Checked h({"a@20", "b@10"});
        const QModelIndex second = h.history.index(1);
        QCOMPARE(second.data(Qt::DisplayRole).toString(), "b");
        QCOMPARE(second.data(CopyHistory::DigestRole).toString(), digestOf("b"));
        QCOMPARE(second.data(CopyHistory::CreatedRole).toLongLong(), 10);
        QCOMPARE(second.data(CopyHistory::CopyRole).value<CopyRef>(), h.history.copyAt(1));
        // Row 2 is past the two rows, so its data is invalid; copyAt(-1) gives a null pointer
        // rather than a copy.
        QVERIFY(!h.history.index(2).data().isValid());
        QVERIFY(!h.history.copyAt(-1));
        // rowOf finds a row by digest and is empty for a digest not listed.
        QCOMPARE(h.history.rowOf(digestOf("b")), std::optional<int>(1));
        QCOMPARE(h.history.rowOf(digestOf("c")), std::nullopt);
    }

    void mergePlacesTheBatchByDate_data()
    {
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QStringList>("batch");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("added");

        QTest::newRow("into an empty history")
            << QStringList() << QStringList{"a@2", "b@1"} << QStringList{"a", "b"} << QStringList{"a", "b"};
        QTest::newRow("newest on top") << QStringList{"old@1"} << QStringList{"new@5"} << QStringList{"new", "old"}
                                       << QStringList{"new"};
        // Worked example: m@25 lands between x@30 and y@20 and n@5 below z@10, giving x, m, y, z,
        // n.
        QTest::newRow("between and below") << QStringList{"x@30", "y@20", "z@10"} << QStringList{"m@25", "n@5"}
                                           << QStringList{"x", "m", "y", "z", "n"} << QStringList{"m", "n"};
        // A batch copy sharing its second with loaded copies goes above them: n@20 above y@20 and
        // z@20.
        QTest::newRow("before the loaded copies of its second")
            << QStringList{"x@30", "y@20", "z@20"} << QStringList{"n@20"} << QStringList{"x", "n", "y", "z"}
            << QStringList{"n"};
        // A bump brought the copy in before its batch was merged.
        QTest::newRow("a digest listed already") << QStringList{"bumped@40", "y@20"} << QStringList{"bumped@30", "n@25"}
                                                 << QStringList{"bumped", "n", "y"} << QStringList{"n"};
        // A batch that adds nothing emits no copiesAdded.
        QTest::newRow("nothing new") << QStringList{"a@5"} << QStringList{"a@5"} << QStringList{"a"} << QStringList();
    }
    void mergePlacesTheBatchByDate()
    {
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, batch);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, added);
        Checked h(loaded);
        QSignalSpy told(&h.history, &CopyHistory::copiesAdded);
        QSignalSpy inserted(&h.history, &CopyHistory::rowsInserted);

        // merge returns only the copies it added, skipping digests already listed.
        QCOMPARE(namesOf(h.history.merge(copiesOf(batch))), added);
        QCOMPARE(h.rows(), rows);
        // One rowsInserted per added copy, even when two land side by side, as in the
        // empty-history row.
        QCOMPARE(inserted.size(), added.size());
        // copiesAdded fires once per merge carrying every added copy, and not at all when nothing
        // was added.
        QCOMPARE(told.size(), added.isEmpty() ? 0 : 1);
        if (!added.isEmpty()) {
            QCOMPARE(namesOf(told.first().first().value<QList<CopyRef>>()), added);
        }
    }

    void bumpBringsTheCopyToTheTop_data()
    {
        QTest::addColumn<QString>("bumped");
        QTest::addColumn<bool>("stored"); // the store still holds it
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("formerRow"); // -1: not loaded
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("inserts");

        // A loaded copy moves with one rowsMoved; the newest stays put; an unlisted copy is
        // inserted from the store's copy; one the store lacks changes nothing.
        QTest::newRow("a loaded copy") << "c" << true << QStringList{"c", "a", "b"} << 2 << 1 << 0;
        QTest::newRow("the newest copy") << "a" << true << QStringList{"a", "b", "c"} << 0 << 0 << 0;
        QTest::newRow("a copy not loaded") << "old" << true << QStringList{"old", "a", "b", "c"} << -1 << 0 << 1;
        QTest::newRow("a copy gone from the store") << "gone" << false << QStringList{"a", "b", "c"} << -1 << 0 << 0;
    }
    void bumpBringsTheCopyToTheTop()
    {
        QFETCH(QString, bumped);
        QFETCH(bool, stored);
        QFETCH(QStringList, rows);
        QFETCH(int, formerRow);
        QFETCH(int, moves);
        QFETCH(int, inserts);
        Checked h({"a@30", "b@20", "c@10"});
        QSignalSpy moved(&h.history, &CopyHistory::rowsMoved);
        QSignalSpy inserted(&h.history, &CopyHistory::rowsInserted);
        QSignalSpy told(&h.history, &CopyHistory::copyBumped);
        // The store's copy is dated 50, newer than every loaded row, so whatever is bumped belongs
        // on top.
        const std::optional<Copy> fromStore = stored ? std::optional(*copyOf(bumped, 50)) : std::nullopt;

        // bump returns the row the copy held before, empty when it was not listed.
        const std::optional<int> former = h.history.bump(digestOf(bumped), 50, fromStore);
        QCOMPARE(former.value_or(-1), formerRow);
        QCOMPARE(h.rows(), rows);
        QCOMPARE(moved.size(), moves);
        QCOMPARE(inserted.size(), inserts);
        // copyBumped fires whenever the store's copy is given, even for the newest copy that does
        // not move.
        QCOMPARE(told.size(), stored ? 1 : 0);
        if (stored) {
            // The bumped copy carries the new date 50, not its old one.
            QCOMPARE(h.history.copyAt(0)->created, 50);
            QCOMPARE(told.first().first().value<CopyRef>(), h.history.copyAt(0));
        }
    }

    void removeTellsEveryDeletedCopy()
    {
        Checked h({"a@50", "b@40", "c@30", "d@20", "e@10"});
        QSignalSpy told(&h.history, &CopyHistory::copiesDeleted);
        QSignalSpy removed(&h.history, &CopyHistory::rowsRemoved);

        // One copy: its former row; one not loaded is told of as it was given.
        QCOMPARE(h.history.remove(*h.history.copyAt(1)), std::optional<int>(1));
        // A copy that is not listed gives no row yet is still told of in copiesDeleted.
        QCOMPARE(h.history.remove(*copyOf("old", 1)), std::nullopt);
        QCOMPARE(h.rows(), QStringList({"a", "c", "d", "e"}));
        QCOMPARE(told.size(), 2);
        QCOMPARE(namesOf(told.at(1).first().value<QList<Copy>>()), QStringList({"old"}));
        // The listed copy itself, which leaving the list frees, is told of whole.
        QCOMPARE(h.history.remove(*h.history.copies().at(3)), std::optional<int>(3));
        QCOMPARE(namesOf(told.at(2).first().value<QList<Copy>>()), QStringList({"e"}));
        QCOMPARE(h.rows(), QStringList({"a", "c", "d"}));

        // Several: rows in two runs, and a digest not loaded told of alone.
        told.clear();
        removed.clear();
        // "9" is not listed; "a" and "d" are rows 0 and 2 of a, c, d, e, two separate runs, hence
        // two rowsRemoved.
        h.history.remove(QStringList{digestOf("9"), digestOf("a"), digestOf("d")});
        QCOMPARE(h.rows(), QStringList({"c"}));
        QCOMPARE(removed.size(), 2);
        // Listed copies come first in row order, then the unlisted digest, whatever order they
        // were given in.
        QCOMPARE(namesOf(told.first().first().value<QList<Copy>>()), QStringList({"a", "d", "#9"}));
    }

    // Told that none was created after a time, the rows newer than it are not
    // looked through, and copies of that very second still go.
    void removeUpToANewestTime()
    {
        Checked h({"a@50", "b@40", "c@30", "d@30", "e@20"});
        QSignalSpy told(&h.history, &CopyHistory::copiesDeleted);
        // Worked example: with newest time 30, a@50 and b@40 are skipped, c and d of second 30 and
        // e@20 go, and digest 9 is told of as unlisted.
        h.history.remove(QStringList{digestOf("c"), digestOf("d"), digestOf("e"), digestOf("9")}, 30);
        QCOMPARE(h.rows(), QStringList({"a", "b"}));
        QCOMPARE(namesOf(told.first().first().value<QList<Copy>>()), QStringList({"c", "d", "e", "#9"}));
        // Older than every row: nothing is looked through, the digests are told of.
        h.history.remove(QStringList{digestOf("8")}, 5);
        QCOMPARE(h.rows(), QStringList({"a", "b"}));
        QCOMPARE(namesOf(told.last().first().value<QList<Copy>>()), QStringList({"#8"}));
    }

    // Many scattered rows go in one reset, and every other row stays in order.
    void removingScatteredRowsKeepsTheOthersInOrder()
    {
        QStringList entries;
        QStringList everyOther;
        QStringList kept;
        // 300 copies dated 10000 down to 9701, named 1000 to 1299; odd i are removed by digest and
        // even i kept by name.
        for (int i = 0; i < 300; ++i) {
            const QString name = QString::number(1000 + i);
            entries.append(name + "@" + QString::number(10000 - i));
            (i % 2 ? everyOther : kept).append(i % 2 ? digestOf(name) : name);
        }
        Checked h(entries);
        QSignalSpy reset(&h.history, &CopyHistory::modelReset);
        // 150 scattered rows go, and the history emits a single modelReset.
        h.history.remove(everyOther);
        QCOMPARE(h.rows(), kept);
        QCOMPARE(reset.size(), 1);
    }

    void clearTellsLoadedAndUnloadedCopies()
    {
        Checked h({"a@20", "b@10"});
        QSignalSpy told(&h.history, &CopyHistory::copiesDeleted);
        // Digests given out of row order, with "7" not listed.
        h.history.clear({digestOf("b"), digestOf("7"), digestOf("a")});
        QVERIFY(h.history.isEmpty());
        // clear tells of the digests in the order given, listed or not.
        QCOMPARE(namesOf(told.first().first().value<QList<Copy>>()), QStringList({"b", "#7", "a"}));
    }

    // The first load in two steps, with what may happen between them.
    void loadRestFollowsTheFirstRows_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("merged");  // a stored batch merged meanwhile
        QTest::addColumn<QStringList>("deleted"); // names deleted meanwhile
        QTest::addColumn<QStringList>("rest");
        QTest::addColumn<QStringList>("rows");

        // "merged" is merged and "deleted" removed between loadFirstRows and loadRest.
        QTest::newRow("below the first rows") << QStringList{"a@50", "b@40"} << QStringList() << QStringList()
                                              << QStringList{"c@30", "d@20"} << QStringList{"a", "b", "c", "d"};
        // The rest is read from the oldest first row's second on.
        QTest::newRow("a first row read again")
            << QStringList{"a@50", "b@40"} << QStringList() << QStringList() << QStringList{"b@40", "c@40", "d@20"}
            << QStringList{"a", "b", "c", "d"};
        // new@60, merged meanwhile, comes again in the rest and is not listed twice.
        QTest::newRow("a new copy merged meanwhile")
            << QStringList{"a@50", "b@40"} << QStringList{"new@60"} << QStringList() << QStringList{"new@60", "c@30"}
            << QStringList{"new", "a", "b", "c"};
        // "c" was deleted before the rest arrived, so the rest's c@30 is left out too.
        QTest::newRow("a copy deleted meanwhile, listed or not")
            << QStringList{"a@50", "b@40"} << QStringList() << QStringList{"a", "c"} << QStringList{"c@30", "d@20"}
            << QStringList{"b", "d"};
        // synced@25, merged before the rest, ends between c@30 and d@20 once the rest fills in.
        QTest::newRow("an old copy merged meanwhile")
            << QStringList{"a@50", "b@40"} << QStringList{"synced@25"} << QStringList() << QStringList{"c@30", "d@20"}
            << QStringList{"a", "b", "c", "synced", "d"};
        // With every first row deleted, the rest still loads.
        QTest::newRow("the first rows all deleted")
            << QStringList{"a@50"} << QStringList() << QStringList{"a"} << QStringList{"c@30"} << QStringList{"c"};
    }
    void loadRestFollowsTheFirstRows()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, merged);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, rest);
        QFETCH(QStringList, rows);
        CopyHistory history;
        QAbstractItemModelTester tester(&history, QAbstractItemModelTester::FailureReportingMode::QtTest);
        history.loadFirstRows(copiesOf(first));
        history.merge(copiesOf(merged));
        QStringList digests;
        for (const QString& name : deleted) {
            digests.append(digestOf(name));
        }
        history.remove(digests);
        QSignalSpy told(&history, &CopyHistory::copiesAdded);

        history.loadRest(copiesOf(rest));
        QCOMPARE(namesOf(history.copies()), rows);
        // loadRest never emits copiesAdded, whatever it places.
        QCOMPARE(told.size(), 0);
    }

    // Copies dated ahead come down to now and take their places among the others.
    void clampDatesKeepsTheRowsByDate()
    {
        Checked h({"ahead@900", "later@500", "now@100", "old@50"});
        // Worked example: ahead@900 and later@500 come down to 100 and tie with now@100, and the
        // order stays ahead, later, now, old.
        h.history.clampDates(100);
        QCOMPARE(h.rows(), QStringList({"ahead", "later", "now", "old"}));
        QCOMPARE(h.history.copyAt(1)->created, 100);
        // Copies at or before now keep their dates.
        QCOMPARE(h.history.copyAt(3)->created, 50);

        QSignalSpy reset(&h.history, &CopyHistory::modelReset);
        // With nothing ahead, clampDates leaves the model alone and emits no modelReset.
        h.history.clampDates(100); // nothing ahead any more
        QCOMPARE(reset.size(), 0);
    }
};

QTEST_GUILESS_MAIN(CopyHistoryTest)
#include "copy_history_test.moc"
