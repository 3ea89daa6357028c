/*
 * Tests the archive pane of the preferences window, which lists the stored copies of one chosen
 * month, offers only months older than the two newest, and searches, sorts, copies back and
 * deletes. Model launches the task manager and fills both the store and the history, keeping the
 * history newest first; it can also store copies the history never holds. Pane opens the
 * preferences window on the archive tab and reads the pane's rows and month menu through its
 * controller. Each test fills the Model first and then opens the Pane over its task manager.
 */
#include "support/FakeModel.h"

#include "preferences/PreferencesArchiveViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>
#include <sqlite3.h>

namespace {
// Noon on the 15th, `monthsAgo` months before this one, in local time.
qint64 inMonth(int monthsAgo, int minute = 0)
{
    const QDate today = QDate::currentDate();
    const QDate day = QDate(today.year(), today.month(), 15).addMonths(-monthsAgo);
    return QDateTime(day, QTime(12, minute)).toSecsSinceEpoch();
}

// The month as the pane names it.
QString monthTitle(int monthsAgo)
{
    // Uses the default locale, which the naming test changes, and formats the month's full name
    // and a four-digit year.
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(inMonth(monthsAgo)).date(), "MMMM yyyy");
}

struct Model : FakeModel {
    Model() { tm.launch(); }

    // Stores the copies with a cache folder each and loads them into the history,
    // newest first, as the first load does.
    CopyRef add(const QString& content, qint64 created, const QString& url = {})
    {
        // The digest is the content's hash in hex, left-padded with zeros to 32 characters. Equal
        // contents get equal digests, so the tests give each copy its own text.
        Copy copy{content, created, {}, QString::number(qHash(content), 16).rightJustified(32, '0'), url};
        // A copy with a URL gets a cache path inside its own folder, named after its content.
        if (!url.isEmpty()) {
            copy.curl = *tm.copyCache().fileFolder() + "/" + copy.md5 + "/" + content;
        }
        // A failed store write stops the whole run with the store's message, since no later check
        // would mean anything.
        if (const Outcome<QStringList> stored = tm.managedObjectContext().insertCopies({copy}); !stored) {
            qFatal("cannot store a copy: %s", qPrintable(stored.failure().message));
        }
        // The copy's cache folder is made, so the deletion tests can see it removed.
        QDir().mkpath(*tm.copyCache().fileFolder() + "/" + copy.md5);
        auto ref = std::make_shared<Copy>(copy);
        QList<CopyRef> copies = tm.history().copies();
        // Finds the first copy older than the new one and inserts before it, keeping the list
        // newest first. With times 30 and 10, a copy at 20 lands at index 1; with an equal time,
        // it goes after the copies already there.
        const auto at = std::find_if(copies.cbegin(), copies.cend(),
                                     [&](const CopyRef& other) { return other->created < created; });
        copies.insert(at - copies.cbegin(), ref);
        tm.history().load(copies);
        return ref;
    }
    // Stores a copy with a cache folder that the history does not hold, as one
    // older than the first load.
    QString storeOnly(const QString& content, qint64 created)
    {
        const Copy copy{content, created, {}, QString::number(qHash(content), 16).rightJustified(32, '0'), {}};
        if (const Outcome<QStringList> stored = tm.managedObjectContext().insertCopies({copy}); !stored) {
            qFatal("cannot store a copy: %s", qPrintable(stored.failure().message));
        }
        QDir().mkpath(*tm.copyCache().fileFolder() + "/" + copy.md5);
        return copy.md5;
    }
    // An empty list stands for a failed read.
    QStringList stored() { return tm.managedObjectContext().allDigests().value_or(QStringList()); }
};

// Owns the window by value. Being made after the Model in each test, it is destroyed before the
// Model.
struct Pane {
    explicit Pane(TaskManager& tm) : window(tm)
    {
        window.viewController()->setCurrentIndex(window.viewController()->indexOfTab("archive"));
        window.show();
    }
    // Lets pane->x reach the archive controller's members directly.
    PreferencesArchiveViewController* operator->() const { return window.viewController()->archive(); }
    QStringList rows() const
    {
        QStringList contents;
        for (const CopyRef& copy : (*this)->archives) {
            contents.append(copy->content);
        }
        return contents;
    }
    QStringList months() const
    {
        QStringList titles;
        for (const QAction* item : (*this)->archiveMonthMenu->actions()) {
            titles.append(item->text());
        }
        return titles;
    }
    // setText does not emit editingFinished, so it is emitted by hand to apply the search as
    // leaving the field would.
    void search(const QString& text) const
    {
        (*this)->archiveSearchField->setText(text);
        emit(*this)->archiveSearchField->editingFinished();
    }
    // Replaces the selection with the given rows, each selected whole. An empty list leaves
    // nothing selected.
    void select(const QList<int>& rows) const
    {
        QTableView* table = (*this)->archiveTableView;
        table->clearSelection();
        for (int row : rows) {
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static QStringList texts(const QMenu* menu)
    {
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts.append(action->text());
        }
        return texts;
    }

    PreferencesWindowController window;
};
} // namespace

class ArchivePaneTest : public QObject {
    Q_OBJECT
private slots:
    // With copies only in the two newest months, nothing is offered: the search and the month
    // button are disabled, the table is empty, and the tab is still titled.
    void onlyTheTwoNewestMonthsLeaveNothingToBrowse()
    {
        Model model;
        model.add("this month", inMonth(0));
        model.add("last month", inMonth(1));
        Pane pane(model.tm);
        QVERIFY(pane.months().isEmpty());
        QVERIFY(!pane->archiveSearchField->isEnabled());
        QVERIFY(!pane->archiveMonthPopupButton->isEnabled());
        QCOMPARE(pane->archiveTableView->model()->rowCount(), 0);
        QCOMPARE(pane.window.viewController()->tabText(pane.window.viewController()->indexOfTab("archive")), "Archive");
    }

    // Four months: the two older ones are offered, newest first; the newest of
    // them is shown, and the month chosen last stays chosen when the menu opens.
    void olderMonthsAreOfferedNewestFirst()
    {
        Model model;
        for (int month = 0; month < 4; ++month) {
            model.add("copy " + QString::number(month), inMonth(month));
            model.add("other " + QString::number(month), inMonth(month, 5));
        }
        Pane pane(model.tm);
        // Months 2 and 3 are offered, newest first. Within a month, the copy at minute 5 comes
        // before the one at minute 0.
        QCOMPARE(pane.months(), QStringList({monthTitle(2), monthTitle(3)}));
        QCOMPARE(pane->archiveMonthPopupButton->text(), monthTitle(2));
        QCOMPARE(pane.rows(), QStringList({"other 2", "copy 2"}));
        QCOMPARE(pane->archiveTableView->model()->rowCount(), 2);

        pane->archiveMonthMenu->actions().at(1)->trigger();
        QCOMPARE(pane.rows(), QStringList({"other 3", "copy 3"}));
        // Rebuilding the menu and choosing the initial month again must both keep month 3, the one
        // last chosen.
        pane->menuNeedsUpdate();
        QCOMPARE(pane->archiveMonthPopupButton->text(), monthTitle(3));
        pane->chooseInitialMonth();
        QCOMPARE(pane.rows(), QStringList({"other 3", "copy 3"}));

        // The date column sorts, both ways; the content column does not.
        QHeaderView* header = pane->archiveTableView->horizontalHeader();
        // Ascending on the date column puts the earlier copy first.
        header->setSortIndicator(0, Qt::AscendingOrder);
        QCOMPARE(pane.rows(), QStringList({"copy 3", "other 3"}));
        // Asking to sort by the content column is expected to leave the indicator on the date
        // column and the order unchanged.
        header->setSortIndicator(1, Qt::DescendingOrder);
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(pane.rows(), QStringList({"copy 3", "other 3"}));
    }

    void searchTermsNarrowTheMonth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        // A copy without content has nothing a term could miss: it stays.
        QTest::newRow("two terms") << "Foo, bar" << QStringList{"Foo and Bar", "barfoo", ""};
        // Blanks inside a term are dropped, so "f o o" acts as "foo".
        QTest::newRow("blanks inside") << "f o o" << QStringList{"Foo and Bar", "foo only", "barfoo", ""};
        QTest::newRow("trailing comma") << "foo," << QStringList{"Foo and Bar", "foo only", "barfoo", ""};
        QTest::newRow("no match") << "baz" << QStringList{""};
        // Only empty terms are given, so every copy of the month stays.
        QTest::newRow("commas only") << " , ," << QStringList{"Foo and Bar", "foo only", "bar only", "barfoo", ""};
    }
    void searchTermsNarrowTheMonth()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        Model model;
        model.add("newest", inMonth(0));
        model.add("newer", inMonth(1));
        model.add("Foo and Bar", inMonth(2, 4));
        model.add("foo only", inMonth(2, 3));
        model.add("bar only", inMonth(2, 2));
        model.add("barfoo", inMonth(2, 1));
        model.add("", inMonth(2));
        model.add("foo bar, an older month", inMonth(3));
        Pane pane(model.tm);
        // A first search precedes, so the row's text replaces an earlier search.
        pane.search("bar");
        pane.search(text);
        QCOMPARE(pane.rows(), rows);
        // Emptying the field (its clear button, or Escape) shows the whole month.
        QTest::keyClick(pane->archiveSearchField, Qt::Key_Escape);
        QVERIFY(pane->archiveSearchField->text().isEmpty());
        QVERIFY(pane->keywords.isEmpty());
        QCOMPARE(pane.rows(), QStringList({"Foo and Bar", "foo only", "bar only", "barfoo", ""}));
        QVERIFY(pane.window.isVisible());
    }

    void rowsShowDateContentAndThumbnail()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("first line\nsecond line", inMonth(2, 2));
        // The picture is the one copy here with a URL, so it gets a cache file path.
        const CopyRef image = model.add("picture.png", inMonth(2, 1), "/home/someone/picture.png");
        QImage thumbnail(32, 32, QImage::Format_RGB32);
        thumbnail.fill(Qt::green);
        // Creates an empty file at the copy's cache path, so its cache exists beside the thumbnail
        // saved next.
        QFile(image->curl).open(QIODevice::WriteOnly);
        QVERIFY(thumbnail.save(TaskManager::thumbnailPath(image->curl, 16)));
        // add makes this copy's folder but no file, so its cached file is missing.
        model.add("gone.png", inMonth(2), "/home/someone/gone.png"); // its cache is gone
        Pane pane(model.tm);
        const QAbstractItemModel* rows = pane->archiveTableView->model();
        // The month holds three copies, ordered by minute 2, 1 and 0: the text, the picture, then
        // the missing file.
        QCOMPARE(rows->rowCount(), 3);
        // The line break is shown as a space.
        QCOMPARE(rows->index(0, 1).data().toString(), "first line second line");
        const QString date = rows->index(0, 0).data().toString();
        QCOMPARE(date, PreferencesArchiveViewController::dateText(inMonth(2, 2)));
        QVERIFY(date.contains(QString::number(QDate::currentDate().addMonths(-2).year())));
        // inMonth(2, 2) is 12:02, which the date column shows with seconds.
        QVERIFY(date.contains("12:02:00"));
        QVERIFY(rows->index(0, 1).data(Qt::DecorationRole).isNull());
        // Only the picture, whose thumbnail exists, gets an icon. The text row gets no decoration,
        // and the missing file's icon is null.
        QVERIFY(!rows->index(1, 1).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(rows->index(2, 1).data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    // A right click on a row outside the selection adds it; one row can be
    // copied back or deleted, several only deleted.
    void contextMenuFollowsTheSelection()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        // Minutes 10, 9 and 8 put "old 0", "old 1" and "old 2" in rows 0 to 2.
        for (int i = 0; i < 3; ++i) {
            model.add("old " + QString::number(i), inMonth(2, 10 - i));
        }
        Pane pane(model.tm);
        // A right click outside any row gives no menu.
        QVERIFY(!pane->rightMouseUp(-1, {}));

        QMenu* menu = pane->rightMouseUp(1, {});
        QVERIFY(menu);
        QCOMPARE(pane->selected, QList<int>{1});
        QCOMPARE(Pane::texts(menu), QStringList({"Copy", "Delete"}));
        menu->close();

        // Row 2 is outside the selection, so it is added. With two rows selected, only Delete is
        // offered.
        menu = pane->rightMouseUp(2, {});
        QCOMPARE(pane->selected, QList<int>({1, 2}));
        QCOMPARE(Pane::texts(menu), QStringList{"Delete"});
        menu->close();

        menu = pane->rightMouseUp(1, {}); // already selected: the selection stays
        QCOMPARE(pane->selected, QList<int>({1, 2}));
        menu->close();

        // The mouse as the user clicks it: the view's own handling of the press
        // must not make the row the whole selection before the menu comes.
        QVERIFY(QTest::qWaitForWindowExposed(&pane.window));
        // Row 0 is selected first; then a real right press on row 2 and the menu event must end
        // with both rows selected.
        pane.select({0});
        QWidget* viewport = pane->archiveTableView->viewport();
        const QPoint point = pane->archiveTableView->visualRect(pane->archiveTableView->model()->index(2, 1)).center();
        QTest::mousePress(viewport, Qt::RightButton, {}, point);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point));
        QCoreApplication::sendEvent(viewport, &menuEvent);
        QCOMPARE(pane->selected, QList<int>({0, 2}));
        // The menu shown is taken as the application's active popup.
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(Pane::texts(menu), QStringList{"Delete"});
        menu->close();
    }

    // Tab goes the way the eye does: month, search, list, and out of the list.
    void tabFollowsTheLayout()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("old", inMonth(2));
        Pane pane(model.tm);
        QVERIFY(QTest::qWaitForWindowActive(&pane.window));
        // Records the name of each widget holding the focus, then presses Tab on it, four times
        // from the month button.
        pane->archiveMonthPopupButton->setFocus();
        QStringList order;
        for (int i = 0; i < 4; ++i) {
            order.append(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order.mid(0, 3), QStringList({"archiveMonthPopupButton", "archiveSearchField", "archiveTableView"}));
        // The fourth focus holder must not be the table: Tab leaves it rather than stepping
        // between its cells.
        QVERIFY(order.at(3) != "archiveTableView");
    }

    // Copying back writes the text and keeps the count the clearing answered, so
    // the watcher does not take it again.
    void copyBackIsNotCapturedAgain()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("from the archive", inMonth(2));
        Pane pane(model.tm);
        // With one row, the menu's first action is Copy.
        QMenu* menu = pane->rightMouseUp(0, {});
        menu->actions().first()->trigger();
        QCOMPARE(model.pasteboard.data.value("public.utf8-plain-text"), "from the archive");
        QCOMPARE(model.tm.clipboardWatcher().changeCount(), model.pasteboard.changeCount());
        // A board check after the copy back must not add a copy: the history keeps its three.
        model.tm.checkBoards();
        QVERIFY(model.tm.waitUntilIdle(10000));
        QCOMPARE(model.tm.history().rowCount(), 3);
    }

    // The month is named in the user's language; a month whose last copies are
    // deleted is offered no more, and the next one, or none, shows.
    void monthsAreNamedAndAnEmptiedOneGoes_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("olderMonth");
        QTest::newRow("English, an older month left") << QLocale(QLocale::English) << true;
        QTest::newRow("German, no month left") << QLocale(QLocale::German) << false;
    }
    void monthsAreNamedAndAnEmptiedOneGoes()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, olderMonth);
        // The default locale is saved and restored by a guard, since a failed comparison returns
        // from the test early.
        const QLocale before;
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("old", inMonth(2));
        if (olderMonth) {
            model.add("older", inMonth(3));
        }
        Pane pane(model.tm);
        const QDate shown = QDateTime::fromSecsSinceEpoch(inMonth(2)).date();
        // Builds the standalone form of the month name, followed by the year, in the row's locale.
        const QString name = locale.standaloneMonthName(shown.month()) + ' ' + QString::number(shown.year());
        QCOMPARE(pane->archiveMonthPopupButton->text(), name);
        QCOMPARE(pane.months().value(0), name);
        QVERIFY(name.at(0).isLetter());

        QVERIFY(QTest::qWaitForWindowActive(&pane.window));
        // The only row of the shown month is deleted from the keyboard. Its month must leave the
        // menu, and the next older one shows, or no month is left.
        pane.select({0});
        pane->archiveTableView->setFocus();
        QTest::keyClick(pane->archiveTableView, Qt::Key_Delete);
        QVERIFY(!pane.months().contains(name));
        if (olderMonth) {
            QCOMPARE(pane->archiveMonthPopupButton->text(), monthTitle(3));
            QCOMPARE(pane.rows(), QStringList({"older"}));
        } else {
            QCOMPARE(pane->archiveMonthPopupButton->text(), "No older months");
            QVERIFY(!pane->archiveMonthPopupButton->isEnabled());
            QVERIFY(pane.rows().isEmpty());
        }
    }

    void deletingRowsRemovesTheirCopies()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        QStringList digests;
        for (int i = 0; i < 4; ++i) {
            // Minutes 10 down to 7 order "old 0" to "old 3" as rows 0 to 3, and their digests are
            // kept for the store checks.
            digests.append(model.add("old " + QString::number(i), inMonth(2, 10 - i))->md5);
        }
        Pane pane(model.tm);
        QVERIFY(QTest::qWaitForWindowActive(&pane.window));
        pane.select({0, 2});
        pane->archiveTableView->setFocus();
        QTest::keyClick(pane->archiveTableView, Qt::Key_Delete);
        QCOMPARE(pane.rows(), QStringList({"old 1", "old 3"}));
        QCOMPARE(pane->archiveTableView->model()->rowCount(), 2);
        // The history drops the two deleted copies at once, going from six to four.
        QCOMPARE(model.tm.history().rowCount(), 4);
        QVERIFY(model.tm.waitUntilIdle(10000));
        const QStringList left = model.stored();
        QVERIFY(!left.contains(digests[0]) && !left.contains(digests[2]));
        QVERIFY(left.contains(digests[1]) && left.contains(digests[3]));
        // The deleted copy's cache folder is removed, and a kept copy's remains.
        QVERIFY(!QFileInfo::exists(*model.tm.copyCache().fileFolder() + "/" + digests[0]));
        QVERIFY(QFileInfo::exists(*model.tm.copyCache().fileFolder() + "/" + digests[1]));
        // What stays selected must stay within the remaining rows.
        QVERIFY(pane->selected.size() <= 2);
        for (int row : pane->selected) {
            QVERIFY(row < pane->archives.size());
        }
    }

    // A pinned copy stays when several rows go at once (a month selected
    // whole), and goes when it is chosen alone.
    void pinnedCopiesGoOnlyWhenChosenAlone()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        QStringList digests;
        for (int i = 0; i < 3; ++i) {
            digests.append(model.add("old " + QString::number(i), inMonth(2, 10 - i))->md5);
        }
        // "old 1" is pinned before the pane opens.
        QVERIFY(model.tm.setPinned({digests[1]}, true));
        Pane pane(model.tm);
        QVERIFY(QTest::qWaitForWindowActive(&pane.window));
        pane.select({0, 1, 2});
        pane->archiveTableView->setFocus();
        QTest::keyClick(pane->archiveTableView, Qt::Key_Delete);
        // With three rows chosen, the pinned one stays in the list and in the store; chosen alone,
        // it is deleted.
        QCOMPARE(pane.rows(), QStringList({"old 1"}));
        QCOMPARE(model.stored().contains(digests[1]), true);
        pane.select({0});
        QTest::keyClick(pane->archiveTableView, Qt::Key_Delete);
        QVERIFY(!model.stored().contains(digests[1]));
    }

    // Many rows at once, as Ctrl+A and Delete on a full month: the chosen rows
    // leave the list, the store and the history, the others stay in their order, the
    // view is told once, and nothing stays selected.
    void deletingManyRowsAtOnce_data()
    {
        QTest::addColumn<int>("step"); // every step-th row of the month is deleted
        QTest::newRow("Ctrl+A") << 1;
        QTest::newRow("every third row") << 3;
    }
    void deletingManyRowsAtOnce()
    {
        QFETCH(int, step);
        // 600 rows in one month test deleting many rows at once.
        const int count = 600;
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("another month", inMonth(3));
        QList<Copy> month;
        for (int i = 0; i < count; ++i) {
            month.append(
                Copy{"old " + QString::number(i), inMonth(2) - i, {}, QString::number(i).rightJustified(32, '0'), {}});
        }
        QVERIFY(model.tm.managedObjectContext().insertCopies(month));
        QList<CopyRef> copies = model.tm.history().copies();
        for (const Copy& copy : month) {
            // Inserting before the last element, the month-3 copy, keeps the history as a, b, old
            // 0 to old 599, then "another month".
            copies.insert(copies.size() - 1, std::make_shared<Copy>(copy));
            QDir().mkpath(*model.tm.copyCache().fileFolder() + "/" + copy.md5);
        }
        model.tm.history().load(copies);
        Pane pane(model.tm);
        QVERIFY(QTest::qWaitForWindowActive(&pane.window));
        QCOMPARE(pane->archives.size(), count);
        QTableView* table = pane->archiveTableView;
        table->setFocus();
        QStringList kept;
        if (step == 1) {
            QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
        } else {
            QList<int> rows;
            for (int row = 0; row < count; ++row) {
                // With step 3, rows 0, 3, … 597 are chosen, 200 in all, and the other 400 are kept
                // in order.
                if (row % step == 0) {
                    rows.append(row);
                } else {
                    kept.append("old " + QString::number(row));
                }
            }
            pane.select(rows);
        }
        // This is the step's share rounded up: 600 for step 1 and (600 + 2) / 3 = 200 for step 3.
        QCOMPARE(pane->selected.size(), (count + step - 1) / step);
        // The table is scrolled halfway first, so the check afterwards can show that the deletion
        // keeps the scroll place.
        table->scrollTo(table->model()->index(count / 2, 0));
        const int scrolled = table->verticalScrollBar()->value();
        // Counts both removal and reset signals, since the view must be told exactly once, by
        // either one.
        QSignalSpy removals(table->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);

        QTest::keyClick(table, Qt::Key_Delete);
        // Ctrl+A leaves nothing kept: the month is emptied, so it leaves the menu and month 3
        // shows.
        if (kept.isEmpty()) {
            // The emptied month goes; the next one shows.
            QCOMPARE(pane.rows(), QStringList({"another month"}));
            QCOMPARE(pane.months(), QStringList({monthTitle(3)}));
        } else {
            QCOMPARE(pane.rows(), kept);
            QCOMPARE(table->model()->rowCount(), kept.size());
            QCOMPARE(removals.size() + resets.size(), 1);
        }
        QVERIFY(pane->selected.isEmpty());
        QVERIFY(!pane->deleteAction->isEnabled());
        if (!kept.isEmpty()) {
            QCOMPARE(table->currentIndex().row(), 0); // where the first deleted row was
            // The scroll position stays, lowered only if the shorter list's maximum now falls
            // below it.
            QCOMPARE(table->verticalScrollBar()->value(), std::min(scrolled, table->verticalScrollBar()->maximum()));
        }
        // The history keeps a, b and "another month" besides the kept rows, and the month-3 copy
        // stays last.
        QCOMPARE(model.tm.history().rowCount(), 3 + kept.size());
        QCOMPARE(model.tm.history().copies().last()->content, "another month");
        QVERIFY(model.tm.waitUntilIdle(10000));
        QCOMPARE(model.stored().size(), 3 + kept.size());
        // Row 0 is deleted with either step. Row 1 is kept only with step 3, so its folder remains
        // only then.
        QVERIFY(!QFileInfo::exists(*model.tm.copyCache().fileFolder() + "/" + month.at(0).md5));
        QCOMPARE(QFileInfo::exists(*model.tm.copyCache().fileFolder() + "/" + month.at(1).md5), step != 1);
    }

    // Months older than the first load are offered from the store, read when
    // chosen, and their copies deleted as loaded ones are: store, files, lists.
    void monthsOutsideTheFirstLoadAreReachedAndDeleted()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("loaded", inMonth(2));
        // Ten days before 12:30 on the 15th is 12:30 on the 5th, the same month as "loaded" but
        // earlier.
        model.storeOnly("older, same month", inMonth(2, 30) - 86400 * 10);
        const QString gone = model.storeOnly("long ago", inMonth(20));
        // This is the newer of the two month-20 copies, at 12:05, so it is listed first.
        model.storeOnly("long ago too", inMonth(20, 5));
        model.storeOnly("five years ago", inMonth(60));
        Pane pane(model.tm);
        QCOMPARE(pane.months(), QStringList({monthTitle(2), monthTitle(20), monthTitle(60)}));
        // The month the first load starts in shows its unloaded copies too.
        QCOMPARE(pane.rows(), QStringList({"loaded", "older, same month"}));

        // The second offered month is month 20, read from the store when chosen.
        pane->archiveMonthMenu->actions().at(1)->trigger();
        QCOMPARE(pane.rows(), QStringList({"long ago too", "long ago"}));
        pane.search("too");
        QCOMPARE(pane.rows(), QStringList({"long ago too"}));
        pane.search("");

        // Records each copiesDeleted emission so that the deleted copy can be checked.
        QSignalSpy deleted(&model.tm.history(), &CopyHistory::copiesDeleted);
        pane.select({1});
        pane->deleteSelected();
        QCOMPARE(pane.rows(), QStringList({"long ago too"}));
        QCOMPARE(deleted.size(), 1);
        // The signal's first argument is a list of copies, and the one deleted must carry the
        // digest of "long ago".
        QCOMPARE(deleted.at(0).at(0).value<QList<Copy>>().value(0).md5, gone);
        // The copy was never loaded, so the history keeps its three.
        QCOMPARE(model.tm.history().rowCount(), 3);
        QVERIFY(model.tm.waitUntilIdle(10000));
        QVERIFY(!model.stored().contains(gone));
        // Seven copies were stored, three by add and four by storeOnly, and one is gone.
        QCOMPARE(model.stored().size(), 6);
        QVERIFY(!QFileInfo::exists(*model.tm.copyCache().fileFolder() + "/" + gone));

        // The month's last copy goes: so does the month, and the next one shows.
        pane.select({0});
        // Deleting month 20's last copy takes it out of the menu.
        pane->deleteSelected();
        QCOMPARE(pane.months(), QStringList({monthTitle(2), monthTitle(60)}));
    }

    void aRefusedDeletionKeepsTheRows()
    {
        Model model;
        model.add("a", inMonth(0));
        model.add("b", inMonth(1));
        model.add("old", inMonth(2));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(model.home.storePath().toUtf8().constData(), &db), SQLITE_OK);
        // A trigger on the store file aborts every deletion from the Copy table.
        QCOMPARE(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE DELETE ON Copy BEGIN SELECT RAISE(ABORT, 'no'); END;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        Pane pane(model.tm);
        pane.select({0});
        pane->deleteSelected();
        // When the store refuses, the row stays in the pane and the history keeps its three
        // copies.
        QCOMPARE(pane.rows(), QStringList{"old"});
        QCOMPARE(model.tm.history().rowCount(), 3);
    }
};

// Creates the application object and runs every private slot as a test.
QTEST_MAIN(ArchivePaneTest)
#include "archive_pane_test.moc"
