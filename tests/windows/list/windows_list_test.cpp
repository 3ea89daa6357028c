#include "support/FakeModel.h"

#include "controls/Contrast.h"
#include "store/TaskManager.h"
#include "windows/ColorEmoji.h"
#include "windows/CopyListModel.h"
#include "windows/CopySearch.h"
#include "windows/CopyTableCellView.h"
#include "windows/CopyTableView.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/CopyViewController.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
using RowPart = CopyTableCellDelegate::RowPart;

CopyRef makeCopy(const QString& content, qint64 created, const QString& curl = {}, const QString& url = {})
{
    return std::make_shared<Copy>(Copy{content, created, curl, TVNCore::md5FromString(content), url});
}

QStringList contents(const QList<CopyRef>& copies)
{
    QStringList list;
    for (const CopyRef& copy : copies) {
        list.append(copy->content);
    }
    return list;
}

QString writeImage(const QString& path, int size, Qt::GlobalColor color)
{
    QDir().mkpath(QFileInfo(path).path());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    image.save(path, "PNG");
    return path;
}

class SharingSpy : public SharingService {
public:
    explicit SharingSpy(QString name) : name_(std::move(name)) {}
    QString title() const override { return name_; }
    void perform(const SharingItem& item) override { performed.append(item); }
    QList<SharingItem> performed;

private:
    QString name_;
};

// A model with stored copies and the list over it, shown on the offscreen screen.
struct Fixture : FakeModel {
    QVariantList titles; // counts of updateCopyWindowTitle, "reset" for resetCopyWindowTitle
    QVariantList previews;
    std::unique_ptr<CopyViewController> list;

    // `copies` newest first.
    explicit Fixture(const QStringList& copies, int height = 600)
    {
        tm.launch();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QList<CopyRef> added;
        for (int i = 0; i < copies.size(); ++i) {
            added.append(makeCopy(copies.at(i), now - i));
        }
        store(added);
        center.addObserver(g.updateCopyWindowTitle, [this](const Notification& note) { titles.append(note.object); });
        center.addObserver(g.resetCopyWindowTitle, [this](const Notification&) { titles.append("reset"); });
        center.addObserver(g.previewCopy, [this](const Notification& note) { previews.append(note.object); });
        list = std::make_unique<CopyViewController>(tm);
        list->resize(520, height);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        settle();
    }
    ~Fixture()
    {
        list.reset();
        tm.waitUntilIdle(10000);
    }

    void store(const QList<CopyRef>& copies)
    {
        QList<Copy> rows;
        for (const CopyRef& copy : copies) {
            rows.append(*copy);
        }
        QVERIFY(tm.managedObjectContext().insertCopies(rows));
        tm.history().load(copies + tm.history().copies());
    }
    void settle() { QVERIFY(tm.waitUntilIdle(10000)); }
    // What the list shows.
    QStringList rows() const
    {
        const QAbstractItemModel& shown = list->shownRows();
        QStringList texts;
        for (int row = 0; row < shown.rowCount(); ++row) {
            texts.append(shown.index(row, 0).data().toString());
        }
        return texts;
    }
    CopyTableView* table() const { return list->copyTableView; }
    QWidget* viewport() const { return table()->viewport(); }
    QRect rowRect(int row) const { return table()->visualRect(table()->model()->index(row, 0)); }

    // Types `text` at the end of the search field and presses Return. Key clicks
    // carry only ASCII: other text comes in as a paste would.
    void type(const QString& text)
    {
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; })) {
            QTest::keyClicks(list->copyTokenField, text);
        } else {
            list->copyTokenField->insert(text);
        }
        QTest::keyClick(list->copyTokenField, Qt::Key_Return);
        settle();
    }
    void erase(int characters)
    {
        for (int i = 0; i < characters; ++i) {
            QTest::keyClick(list->copyTokenField, Qt::Key_Backspace);
        }
        settle();
    }
    void hover(const QPoint& position)
    {
        QMouseEvent move(QEvent::MouseMove, position, viewport()->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(viewport(), &move);
    }
    // Clicks one of the row actions the way a user does: the pointer comes first.
    void clickAction(int row, RowPart edge)
    {
        const QRect rect = rowRect(row);
        hover(rect.center());
        const QPoint target = list->copyTableView->cells.actionRect(rect, edge, table()->font()).center();
        hover(target);
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, target);
        settle();
    }
    // The row the keys act on, by its copy's text.
    QString current() const
    {
        const CopyRef copy = table()->currentIndex().data(CopyListModel::CopyRole).value<CopyRef>();
        return copy ? copy->content : QString();
    }
    // One preview was asked for: of this copy, with its row's rectangle in the
    // list's coordinates.
    void checkOnePreview(const QString& content, int row)
    {
        QCOMPARE(previews.size(), 1);
        const QVariantMap preview = previews.first().toMap();
        QCOMPARE(preview.value("copy").value<CopyRef>()->content, content);
        const QRect expected(viewport()->mapTo(list.get(), rowRect(row).topLeft()), rowRect(row).size());
        QCOMPARE(preview.value("rect").toRect(), expected);
    }
    // Presses a key where the focus is, as the keyboard does.
    void press(Qt::Key key)
    {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, key);
        settle();
    }
    QMenu* rightClick(const QPoint& position)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, viewport()->mapToGlobal(position));
        QCoreApplication::sendEvent(viewport(), &event);
        QMenu* menu = list->findChild<QMenu*>("copyMenu");
        return menu && menu->isVisible() ? menu : nullptr;
    }
};

QStringList actionTitles(const QMenu* menu)
{
    QStringList titles;
    for (const QAction* action : menu->actions()) {
        titles.append(action->isSeparator() ? "-" : action->text());
    }
    return titles;
}
} // namespace

class WindowsListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void showsBoardsNewestFirst()
    {
        Fixture f({"third", "second", "first"});
        QCOMPARE(f.rows(), QStringList({"third", "second", "first"}));
        QCOMPARE(f.table()->model()->rowCount(), 3);
        QCOMPARE(f.rowRect(0).height(), 60);
    }

    void tokensNarrowAndWiden()
    {
        Fixture f({"Foo one", "bar two", "FOO and BAR", "nothing", "foobar", "only foo"});
        f.type("foo");
        QCOMPARE(f.rows(), QStringList({"Foo one", "FOO and BAR", "foobar", "only foo"}));
        f.type(",bar");
        QCOMPARE(f.rows(), QStringList({"FOO and BAR", "foobar"}));
        QCOMPARE(f.titles.last(), QVariant(2));

        // Removing bar brings back what matches foo alone, after the rows shown.
        f.erase(4);
        QCOMPARE(f.list->copyTokenField->text(), QString("foo"));
        QCOMPARE(f.rows(), QStringList({"FOO and BAR", "foobar", "Foo one", "only foo"}));
        QCOMPARE(f.titles.last(), QVariant(4));

        // An empty field ends the search.
        f.erase(3);
        QCOMPARE(f.rows(), QStringList({"Foo one", "bar two", "FOO and BAR", "nothing", "foobar", "only foo"}));
        QCOMPARE(f.titles.last(), QVariant("reset"));
    }

    // The matching rule: a word is found in any letter case, wherever it starts,
    // also where the text writes a letter with a sign that folds to it.
    void wordMatchesInAnyCase_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("found");
        QTest::newRow("upper case text") << "SHOPPING List"
                                         << "list" << true;
        QTest::newRow("at the very end") << "number 1299"
                                         << "99" << true;
        QTest::newRow("first letter often, word late") << "sss ssss sssx"
                                                       << "sx" << true;
        QTest::newRow("longer than the text") << "ab"
                                              << "abc" << false;
        QTest::newRow("only a part") << "kelvi"
                                     << "kelvin" << false;
        QTest::newRow("Kelvin sign in the word") << QString::fromUtf8("\u212Aelvin") << "kelvin" << true;
        QTest::newRow("long s") << QString::fromUtf8("Pa\u017F\u017Fword") << "password" << true;
        QTest::newRow("accented first letter")
            << QString::fromUtf8("Caf\u00C9 \u00C9T\u00C9") << QString::fromUtf8("\u00E9t") << true;
        QTest::newRow("empty word") << "anything"
                                    << "" << true;
    }
    void wordMatchesInAnyCase()
    {
        QFETCH(QString, content);
        QFETCH(QString, word);
        QFETCH(bool, found);
        QCOMPARE(CopySearch::contains(content, word), found);
    }

    void tokenTypedTwiceCountsOnce()
    {
        Fixture f({"foo bar", "foo", "bar"});
        f.type("foo,foo");
        QCOMPARE(f.rows(), QStringList({"foo bar", "foo"}));
        // Taking one of the two away leaves foo searched: nothing was removed.
        const int titles = int(f.titles.size());
        f.erase(4);
        QCOMPARE(f.rows(), QStringList({"foo bar", "foo"}));
        QCOMPARE(f.titles.size(), titles);
    }

    void wordCountsOnceTypingPauses()
    {
        Fixture f({"alpha", "beta"});
        // Each edit searches at once, if at all: what shows now is what typing gave.
        QTest::keyClicks(f.list->copyTokenField, "alp");
        QCOMPARE(f.rows(), QStringList({"alpha", "beta"})); // still typing
        QTRY_COMPARE_WITH_TIMEOUT(f.rows(), QStringList({"alpha"}), 3000);
    }

    void searchWithoutCopiesPostsNoTitle()
    {
        Fixture f({});
        f.type("foo");
        QVERIFY(f.titles.isEmpty());
        QCOMPARE(f.table()->model()->rowCount(), 0);
        QVERIFY(f.rows().isEmpty());
    }

    void titleFollowsResultCount_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << "zebra" << 0;
        QTest::newRow("three") << "apple" << 3;
        QTest::newRow("accented letters") << "ärger" << 1;
        QTest::newRow("accented capitals") << "école ☕" << 1;
        QTest::newRow("emoji") << "☕" << 1;
        QTest::newRow("longer than every copy") << "apple pie and more" << 0;
    }
    void titleFollowsResultCount()
    {
        QFETCH(QString, word);
        QFETCH(int, count);
        Fixture f({"apple pie", "pear", "Apple juice", "green APPLE", "plum", "ÄRGER im Büro", "Une École ☕ café"});
        f.type(word);
        QCOMPARE(f.titles, QVariantList({count}));
        QCOMPARE(f.rows().size(), count);
    }

    void scrollToTopNeedsMoreThanFiveRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("five") << 5 << false;
        QTest::newRow("six") << 6 << true;
    }
    void scrollToTopNeedsMoreThanFiveRows()
    {
        QFETCH(int, rows);
        QFETCH(bool, scrolls);
        QStringList copies;
        for (int i = 0; i < rows; ++i) {
            copies.append(QString("copy %1").arg(i));
        }
        Fixture f(copies, 200);
        QScrollBar* bar = f.table()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        f.center.post(f.g.scrollCopyTableTop);
        f.settle();
        QCOMPARE(bar->value() == 0, scrolls);
    }

    void deleteWhileSearching()
    {
        Fixture f({"foo 1", "bar", "foo 2", "foo 3"});
        f.type("foo");
        f.clickAction(1, RowPart::TrailingAction);
        QCOMPARE(f.rows(), QStringList({"foo 1", "foo 3"}));
        QCOMPARE(contents(f.tm.history().copies()), QStringList({"foo 1", "bar", "foo 3"}));
        const Outcome<std::optional<Copy>> deleted =
            f.tm.managedObjectContext().fetchCopy(TVNCore::md5FromString("foo 2"));
        QVERIFY(deleted && !*deleted);

        // The Delete key removes the current row; the search result follows.
        f.table()->setCurrentIndex(f.table()->model()->index(0, 0));
        QTest::keyClick(f.table(), Qt::Key_Delete);
        f.settle();
        QCOMPARE(f.rows(), QStringList({"foo 3"}));

        // The end of the search shows what is left, without the deleted copies.
        f.erase(3);
        QCOMPARE(f.rows(), QStringList({"bar", "foo 3"}));

        // A later search never brings back a copy deleted since, even one that an
        // earlier result held.
        f.clickAction(1, RowPart::TrailingAction);
        QCOMPARE(f.rows(), QStringList({"bar"}));
        f.list->copyTokenField->setText("o,");
        f.settle();
        QVERIFY(f.rows().isEmpty());
        QCOMPARE(f.titles.last(), QVariant(0));
    }

    // Open, type, Down into the list, Return: the chosen copy is on the clipboard
    // and the window is gone.
    void keyboardFlow()
    {
        Fixture f({"gamma", "beta two", "alpha", "beta one"});
        QVERIFY(QTest::qWaitForWindowActive(f.list.get()));
        QCOMPARE(QApplication::focusWidget(), f.list->copyTokenField);
        QCOMPARE(f.current(), QString("gamma")); // the newest copy

        // Up at the top of the list leads back to the field; typing in the list
        // goes into the field as well.
        f.press(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), f.table());
        f.press(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), f.list->copyTokenField);
        f.press(Qt::Key_Down);
        QTest::keyClicks(f.table(), "bet");
        QCOMPARE(f.list->copyTokenField->text(), QString("bet"));
        QCOMPARE(QApplication::focusWidget(), f.list->copyTokenField);

        // Down takes the word typed so far at once.
        QTest::keyClicks(f.list->copyTokenField, "a");
        f.press(Qt::Key_Down);
        QCOMPARE(f.rows(), QStringList({"beta two", "beta one"}));
        QCOMPARE(QApplication::focusWidget(), f.table());
        QCOMPARE(f.current(), QString("beta two"));
        f.press(Qt::Key_Down);
        QCOMPARE(f.current(), QString("beta one"));
        QCOMPARE(f.previews.size(), 0);

        f.press(Qt::Key_Return);
        QCOMPARE(f.pasteboard.currentOffer()->stringForType("public.utf8-plain-text"),
                 std::optional<QString>("beta one"));
        QCOMPARE(f.tm.clipboardWatcher().changeCount(), f.pasteboard.changeCount());
        QVERIFY(!f.list->isVisible());

        // The next opening starts in the field (the window's focus once it is
        // active), on the first row.
        f.list->show();
        QCOMPARE(f.list->focusWidget(), f.list->copyTokenField);
        QCOMPARE(f.current(), QString("beta two"));
    }

    void escapeClearsTheSearchThenHides()
    {
        Fixture f({"apple", "pear"});
        QVERIFY(QTest::qWaitForWindowActive(f.list.get()));
        f.type("pe");
        f.press(Qt::Key_Down);
        QCOMPARE(f.rows(), QStringList({"pear"}));
        f.press(Qt::Key_Escape);
        QVERIFY(f.list->isVisible());
        QVERIFY(f.list->copyTokenField->text().isEmpty());
        QCOMPARE(f.rows(), QStringList({"apple", "pear"}));
        QCOMPARE(f.titles.last(), QVariant("reset"));
        f.press(Qt::Key_Escape);
        QVERIFY(!f.list->isVisible());
    }

    // Delete acts on the current row, which then moves to the next copy (to the
    // one before when the last row went); Space previews the current row.
    void deleteAndPreviewTheCurrentRow()
    {
        Fixture f({"one", "two", "three"});
        QVERIFY(QTest::qWaitForWindowActive(f.list.get()));
        f.press(Qt::Key_Down);
        f.press(Qt::Key_Down);
        f.press(Qt::Key_Delete);
        QCOMPARE(f.rows(), QStringList({"one", "three"}));
        QCOMPARE(f.current(), QString("three"));
        f.press(Qt::Key_Delete);
        QCOMPARE(f.rows(), QStringList({"one"}));
        QCOMPARE(f.current(), QString("one"));
        QCOMPARE(contents(f.tm.history().copies()), QStringList({"one"}));

        f.press(Qt::Key_Space);
        f.checkOnePreview("one", 0);
    }

    // The current row stands out from the others, also while the field has the focus.
    // The current row is filled while the list has the focus, and outlined
    // while the keys go to the search field.
    void currentRowIsHighlighted()
    {
        Fixture f({"first", "second"});
        QVERIFY(QTest::qWaitForWindowActive(f.list.get()));
        // The selection's colour, darkened where its text would not read on it.
        const QColor highlight = Contrast::readable(f.table()->palette().color(QPalette::Highlight),
                                                    f.table()->palette().color(QPalette::HighlightedText))
                                     .rgb();
        const auto shot = [&] { return f.viewport()->grab().toImage(); };
        const auto colourAt = [&](const QImage& image, int x, int row) {
            return image.pixelColor(x, f.rowRect(row).center().y());
        };
        f.table()->setFocus();
        QTRY_VERIFY(f.table()->hasFocus());
        QImage inList = shot();
        QCOMPARE(colourAt(inList, 4, 0), highlight);
        QVERIFY(colourAt(inList, 4, 1) != highlight);

        f.list->copyTokenField->setFocus();
        QTRY_VERIFY(f.list->copyTokenField->hasFocus());
        QTRY_VERIFY(colourAt(shot(), 4, 0) != highlight);
        const QImage inField = shot();
        QCOMPARE(colourAt(inField, 0, 0), highlight);
        QCOMPARE(colourAt(inField, 4, 0), colourAt(inField, 4, 1));
        QVERIFY(colourAt(inField, 0, 1) != highlight);
    }

    // The pointer over a row shows its two actions over the ends of the row:
    // the texts between them stay where they were.
    void hoveringLeavesTheTextInPlace()
    {
        Fixture f({"a text long enough to run on under both of the row's two actions, and on"});
        QVERIFY(QTest::qWaitForWindowActive(f.list.get()));
        f.table()->setFocus();
        const QRect row = f.rowRect(0);
        const auto& cells = f.list->copyTableView->cells;
        const int left = cells.actionRect(row, RowPart::LeadingAction, f.table()->font()).right() + 20;
        const int right = cells.actionRect(row, RowPart::TrailingAction, f.table()->font()).left() - 20;
        QVERIFY(right - left > 40);
        const QRect between(left, row.top(), right - left, row.height());
        const QImage before = f.viewport()->grab(between).toImage();
        const QRect leading = cells.actionRect(row, RowPart::LeadingAction, f.table()->font());
        const QImage noAction = f.viewport()->grab(leading).toImage();
        f.hover(row.center());
        QTRY_VERIFY(f.viewport()->grab(leading).toImage() != noAction); // the action shows
        const QImage hovered = f.viewport()->grab(between).toImage();
        QCOMPARE(hovered, before);
    }

    void emptyPaneSaysWhy()
    {
        Fixture empty({});
        QCOMPARE(empty.table()->emptyText(), QString("No copies collected yet..."));
        Fixture f({"apple"});
        QVERIFY(f.table()->emptyText().isEmpty());
        f.type("zebra");
        QCOMPARE(f.table()->emptyText(), QString("No copies match the search."));
        // The message is painted where the rows would be.
        const QImage shot = f.viewport()->grab().toImage();
        const QColor background = shot.pixelColor(2, 2);
        bool painted = false;
        for (int x = 0; x < shot.width() && !painted; ++x) {
            painted = shot.pixelColor(x, shot.height() / 2) != background;
        }
        QVERIFY(painted);
        f.erase(5);
        QVERIFY(f.table()->emptyText().isEmpty());
    }

    void copyActionWritesBack_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("original");
        QTest::addColumn<QString>("written"); // "curl", "url" or "" for nothing
        QTest::newRow("cached file") << true << true << "curl";
        QTest::newRow("original only") << false << true << "url";
        QTest::newRow("both gone") << false << false << "";
    }
    void copyActionWritesBack()
    {
        QFETCH(bool, cached);
        QFETCH(bool, original);
        QFETCH(QString, written);
        Fixture f({"some text"});
        // The cached file is PNG, the original JPEG: the picture goes back as PNG.
        const QString curl = f.home.dir.filePath("cache/photo.png");
        const QString url = f.home.dir.filePath("photo.jpg");
        if (cached) {
            writeImage(curl, 8, Qt::red);
        }
        if (original) {
            QImage photo(12, 8, QImage::Format_RGB32);
            photo.fill(Qt::blue);
            QVERIFY(photo.save(url, "JPEG"));
        }
        f.store({makeCopy("photo.jpg", QDateTime::currentSecsSinceEpoch(), curl, url)});
        f.center.post(f.g.reloadCopyTable);
        f.settle();
        const int before = f.pasteboard.count;

        f.clickAction(0, RowPart::LeadingAction);
        if (written.isEmpty()) {
            QCOMPARE(f.pasteboard.count, before);
        } else {
            QCOMPARE(f.pasteboard.files, QList<QUrl>({QUrl::fromLocalFile(written == "curl" ? curl : url)}));
            QCOMPARE(f.tm.clipboardWatcher().changeCount(), before + 1); // the count the clearing answered
            const QImage picture = QImage::fromData(f.pasteboard.data.value("public.png"), "PNG");
            QCOMPARE(picture.size(), written == "curl" ? QSize(8, 8) : QSize(12, 8));
        }
        QVERIFY(!f.list->copyTableView->cells.rowActionsVisible());

        f.clickAction(1, RowPart::LeadingAction);
        QCOMPARE(f.pasteboard.currentOffer()->stringForType("public.utf8-plain-text"),
                 std::optional<QString>("some text"));
    }

    void contextMenu()
    {
        Fixture f({"text copy", "other"});
        auto services = std::make_shared<SharingSpy>("Spy service");
        QList<SharingItem> asked;
        f.list->sharingServices = [&](const SharingItem& item) {
            asked.append(item);
            return QList<SharingServiceRef>{services};
        };

        // Below the last row: no menu.
        QVERIFY(!f.rightClick(QPoint(10, f.rowRect(1).bottom() + 40)));

        QMenu* menu = f.rightClick(f.rowRect(0).center());
        QVERIFY(menu);
        QCOMPARE(actionTitles(menu), QStringList({"🔍 Preview", "📋 Copy   ", "📤 Share  ", "Pin", "-", "🗑 Delete "}));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().text, QString("text copy"));
        QVERIFY(!asked.first().isImage());
        QMenu* share = menu->actions().at(2)->menu();
        QCOMPARE(actionTitles(share), QStringList({"Spy service"}));
        share->actions().first()->trigger();
        QCOMPARE(services->performed.size(), 1);
        QCOMPARE(services->performed.first().text, QString("text copy"));

        menu->actions().first()->trigger(); // Preview
        QCOMPARE(f.previews.size(), 1);
        menu->close();
    }

    // The menu's Pin and Ctrl+P on the current row pin a copy; the menu then
    // offers Unpin, and screen readers hear that the row is pinned.
    void pinsFromTheMenuAndTheKey()
    {
        Fixture f({"first", "second"});
        const auto menuItem = [&f](int row, const QString& title) {
            QMenu* menu = f.rightClick(f.rowRect(row).center());
            QAction* item = nullptr;
            for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
                if (action->text() == title) {
                    item = action;
                }
            }
            if (item) {
                item->trigger();
            }
            if (menu) {
                menu->close(); // and gone, so that the next right-click finds its own
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            return item != nullptr;
        };
        const QString first = f.list->shownRows().index(0, 0).data(CopyListModel::CopyRole).value<CopyRef>()->md5;
        QVERIFY(menuItem(0, "Pin"));
        QVERIFY(f.tm.history().isPinned(first));
        QCOMPARE(f.list->shownRows().index(0, 0).data(Qt::AccessibleTextRole).toString(), QString("first (pinned)"));
        QVERIFY(menuItem(0, "Unpin"));
        QVERIFY(!f.tm.history().isPinned(first));

        f.table()->setFocus();
        f.table()->setCurrentIndex(f.table()->model()->index(1, 0));
        QTest::keyClick(f.table(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(*f.tm.managedObjectContext().pinnedDigests(),
                 QStringList{f.list->shownRows().index(1, 0).data(CopyListModel::CopyRole).value<CopyRef>()->md5});
        QTest::keyClick(f.table(), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(f.tm.managedObjectContext().pinnedDigests()->isEmpty());
    }

    void clickPreviewsTheRow()
    {
        Fixture f({"first", "second", "third"});
        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.rowRect(1).center());
        f.settle();
        f.checkOnePreview("second", 1);
    }

    void followsTheHistory()
    {
        Fixture f({"b", "a"});
        const auto digest = [](const QString& content) { return TVNCore::md5FromString(content); };
        // New copies merged at the top.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        f.tm.history().merge({makeCopy("d", now + 2), makeCopy("c", now + 1)});
        f.settle();
        QCOMPARE(f.rows(), QStringList({"d", "c", "b", "a"}));
        QCOMPARE(f.current(), QString("d")); // the newest, until the user moves in the list

        // A copy copied again moves to the top: so soon after the last change,
        // once the pause that keeps bursts cheap is over.
        f.tm.history().bump(digest("b"), now + 3, std::nullopt);
        QTRY_COMPARE(f.rows(), QStringList({"b", "d", "c", "a"}));
        QVERIFY(f.list->nextDateRefresh()); // recent dates on screen

        f.tm.history().remove(QStringList{digest("c")});
        QCOMPARE(f.rows(), QStringList({"b", "d", "a"}));

        // While searching the list holds still and measures nothing on screen.
        f.type("a");
        f.tm.history().bump(digest("a"), now + 4, std::nullopt);
        f.settle();
        QCOMPARE(f.rows(), QStringList({"a"}));
        QVERIFY(!f.list->nextDateRefresh());

        // A database reset ends the search and empties the field.
        f.tm.history().clear({});
        f.center.post(f.g.resetCopyTable);
        f.settle();
        QVERIFY(f.list->copyTokenField->text().isEmpty());
        QVERIFY(f.rows().isEmpty());
        QCOMPARE(f.titles.last(), QVariant("reset"));
    }

    void onlyRowsOnScreenListen()
    {
        QStringList copies;
        for (int i = 0; i < 200; ++i) {
            copies.append(QString("copy number %1").arg(i));
        }
        Fixture f(copies, 300);
        const IndexRange shown = f.table()->visibleRows();
        QVERIFY(shown.length > 0 && shown.length < 10);
        QCOMPARE(f.list->copyTableView->cells.cellCount(), shown.length);
        const QString first = f.tm.history().copies().first()->md5;
        const QString last = f.tm.history().copies().last()->md5;
        QCOMPARE(f.center.observerCount(first), 1);
        QCOMPARE(f.center.observerCount(last), 0);

        f.table()->scrollToBottom();
        QTRY_COMPARE(f.center.observerCount(last), 1);
        QCOMPARE(f.center.observerCount(first), 0);
        QVERIFY(f.list->copyTableView->cells.cellCount() <= shown.length + 1);
    }

    void cellShowsCopy_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<qint64>("largeFont");
        QTest::addColumn<qreal>("fontSize");
        QTest::newRow("text") << false << qint64(0) << 13.0;
        QTest::newRow("text, large font") << false << qint64(1) << 15.0;
        QTest::newRow("file") << true << qint64(0) << 13.0;
    }
    void cellShowsCopy()
    {
        QFETCH(bool, file);
        QFETCH(qint64, largeFont);
        QFETCH(qreal, fontSize);
        Fixture f({});
        f.tm.d.insert(f.g.useLargeFont, largeFont);
        const QString curl = f.home.dir.filePath("cache/x/shot.png");
        writeImage(curl, 40, Qt::blue);
        writeImage(TaskManager::thumbnailPath(curl, 32), 64, Qt::green);
        const CopyRef copy = file ? makeCopy("shot.png", QDateTime::currentSecsSinceEpoch(), curl, curl)
                                  : makeCopy("  hello\n", QDateTime::currentSecsSinceEpoch());
        f.store({copy});
        CopyTableCellView cell(f.tm);
        cell.configure(copy);
        f.settle();
        QCOMPARE(cell.copyContentFontSize, fontSize);
        QCOMPARE(cell.md5, std::optional<QString>(copy->md5));
        QCOMPARE(cell.copyDateText, QString("Just now"));
        if (file) {
            QCOMPARE(cell.copyContentText, QString("shot.png"));
            QCOMPARE(cell.copyContentAlignment, Qt::Alignment(Qt::AlignRight));
            QVERIFY(!cell.copyImageHidden);
            QCOMPARE(cell.copyImage.pixelColor(10, 10), QColor(Qt::green));
            QCOMPARE(cell.copyLengthText, TaskManager::fileSizeText(curl));
        } else {
            QCOMPARE(cell.copyContentText, QString("hello"));
            QCOMPARE(cell.copyContentAlignment, Qt::Alignment(Qt::AlignLeft));
            QVERIFY(cell.copyImageHidden);
            QCOMPARE(cell.copyLengthText, QString("8 characters"));
        }
    }

    // A picture from the clipboard is titled by what it is and its size, beside
    // a thumbnail of its own shape with an edge that shows on the row, be the
    // picture white, clear or wide.
    void picturesShowTheirShapeAndSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("color");
        QTest::newRow("white") << QSize(100, 90) << QColor(Qt::white);
        QTest::newRow("clear") << QSize(100, 90) << QColor(Qt::transparent);
        QTest::newRow("wide") << QSize(200, 60) << QColor(Qt::red);
    }
    void picturesShowTheirShapeAndSize()
    {
        QFETCH(QSize, size);
        QFETCH(QColor, color);
        Fixture f({});
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(color);
        const QString md5 = TVNCore::md5StringFromData(QByteArray::number(size.width()) + color.name().toLatin1());
        const QString curl = f.home.dir.filePath("cache/" + md5 + "/" + md5 + ".png");
        QDir().mkpath(QFileInfo(curl).path());
        QVERIFY(picture.save(curl));
        QVERIFY(CopyCache::makeThumbnail(picture, f.g.thumbnailWidth, TaskManager::thumbnailPath(curl, 32)));
        const CopyRef copy =
            std::make_shared<Copy>(Copy{md5 + ".png", QDateTime::currentSecsSinceEpoch(), curl, md5, curl});
        f.store({copy});
        f.center.post(f.g.reloadCopyTable);
        f.settle();
        f.list->copyTokenField->setFocus(); // the row outlined, not filled
        CopyTableCellView cell(f.tm);
        cell.configure(copy);
        f.settle();
        QCOMPARE(cell.copyContentText, QString("Image, %1 × %2").arg(size.width()).arg(size.height()));
        QCOMPARE(cell.copyContentAlignment, Qt::Alignment(Qt::AlignLeft));
        QVERIFY(!cell.copyImageHidden);
        // The thumbnail keeps the picture's proportions and its corners.
        const QSize expected = size.scaled(64, 64, Qt::KeepAspectRatio);
        QVERIFY(qAbs(cell.copyImage.width() - expected.width()) <= 1);
        QVERIFY(qAbs(cell.copyImage.height() - expected.height()) <= 1);
        for (const QPoint corner : {QPoint(0, 0), QPoint(cell.copyImage.width() - 1, cell.copyImage.height() - 1)}) {
            QCOMPARE(cell.copyImage.pixelColor(corner).rgba(), color.rgba());
        }

        // On screen: the picture's place stands out from the row.
        QTRY_VERIFY(f.tm.knownThumbnail(copy));
        f.viewport()->update();
        QCoreApplication::processEvents();
        const QImage shot = f.viewport()->grab().toImage();
        const QRect rowRect = f.rowRect(0);
        const QRect box(rowRect.left() + 12, rowRect.center().y() - 16, 32, 32);
        const QColor base = f.table()->palette().color(QPalette::Base);
        double edge = 1;
        for (int y = box.top() - 1; y <= box.bottom() + 1; ++y) {
            for (int x = box.left() - 1; x <= box.right() + 1; ++x) {
                edge = std::max(edge, Contrast::ratio(shot.pixelColor(x, y), base));
            }
        }
        QVERIFY2(edge >= 3.0, qPrintable(QString::number(edge)));
    }

    void reusedCellDropsLateAnswers()
    {
        Fixture f({});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString curl = f.home.dir.filePath("cache/y/late.png");
        writeImage(curl, 40, Qt::blue);
        const CopyRef file = makeCopy("late.png", now - 60, curl, curl);
        const CopyRef text = makeCopy("recent", now);
        QVERIFY(f.tm.managedObjectContext().insertCopies({*file, *text})); // stored, not listed
        // Two rows show the file before its thumbnail exists; one of them then
        // passes to another copy.
        CopyTableCellView kept(f.tm);
        CopyTableCellView reused(f.tm);
        kept.configure(file);
        reused.configure(file);
        f.settle();
        QVERIFY(kept.copyImageHidden);
        QVERIFY(reused.copyImageHidden);
        reused.prepareForReuse();
        reused.configure(text);
        f.settle();
        QCOMPARE(reused.copyContentText, QString("recent"));

        // Only the row that still shows the file hears its digest notifications.
        const QString thumbnail = writeImage(TaskManager::thumbnailPath(curl, 32), 64, Qt::green);
        f.center.post(file->md5, QVariantMap{{"type", 1}, {"content", thumbnail}, {"raw_content", curl}});
        f.center.post(file->md5, QVariantMap{{"type", 0}, {"content", QString::number(file->created)}});
        f.settle();
        QCOMPARE(kept.copyImage.pixelColor(5, 5), QColor(Qt::green));
        QCOMPARE(kept.copyLengthText, TaskManager::fileSizeText(curl));
        QCOMPARE(f.center.observerCount(file->md5), 1);

        // The second try for the thumbnail comes five seconds later: it shows in
        // the row that still shows the file, and not in the reused one.
        QTRY_VERIFY_WITH_TIMEOUT(!kept.copyImageHidden, 8000);
        f.settle();
        QVERIFY(reused.copyImageHidden);
        QVERIFY(reused.copyImage.isNull());
        QCOMPARE(reused.copyContentText, QString("recent"));
        QCOMPARE(reused.copyLengthText, QString("6 characters"));
        QCOMPARE(reused.copyDateText, QString("Just now"));
    }

    // A row is whole at its first paint: the cell has its texts as soon as it
    // is configured, before any queue has run, and a thumbnail loaded once
    // shows at once in the next cell that shows the copy.
    void cellIsWholeWhenConfigured()
    {
        Fixture f({});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const CopyRef text = makeCopy("whole at once", now - 120);
        const QString curl = f.home.dir.filePath("cache/w/shot.png");
        writeImage(curl, 40, Qt::blue);
        writeImage(TaskManager::thumbnailPath(curl, 32), 64, Qt::green);
        const CopyRef file = makeCopy("shot.png", now - 3 * 3600, curl, curl);
        f.store({text, file});

        CopyTableCellView cell(f.tm);
        cell.configure(text);
        QCOMPARE(cell.copyContentText, QString("whole at once"));
        QCOMPARE(cell.copyLengthText, QString("13 characters"));
        QCOMPARE(cell.copyDateText, QString("2 minutes ago"));

        CopyTableCellView first(f.tm);
        first.configure(file);
        QCOMPARE(first.copyContentText, QString("shot.png"));
        QCOMPARE(first.copyLengthText, TaskManager::fileSizeText(curl));
        QCOMPARE(first.copyDateText, QString("3 hours ago"));
        f.settle();
        QVERIFY(!first.copyImageHidden);
        CopyTableCellView next(f.tm);
        next.configure(file);
        QVERIFY(!next.copyImageHidden);
        QCOMPARE(next.copyImage.pixelColor(10, 10), QColor(Qt::green));
    }

    // The list is checked at the first beat of the list check (every 10 seconds)
    // at which the date of a visible copy of the last hour reads otherwise;
    // without such a copy on screen nothing is set.
    void visibleDatesAreCheckedWhenTheyChange_data()
    {
        QTest::addColumn<QList<qint64>>("ages"); // of the copies on screen, newest first
        QTest::addColumn<int>("row");            // whose date changes first; -1: none will
        QTest::addColumn<qint64>("after");       // seconds after that copy was made

        QTest::newRow("a minute ago") << QList<qint64>{61} << 0 << qint64(120);
        QTest::newRow("the earlier of two") << QList<qint64>{61, 150} << 1 << qint64(180);
        QTest::newRow("59 minutes, then an hour") << QList<qint64>{3599} << 0 << qint64(3600);
        QTest::newRow("an hour ago: no longer refreshed") << QList<qint64>{3600} << -1 << qint64(0);
        QTest::newRow("older than a day") << QList<qint64>{2 * 86400, 3 * 86400} << -1 << qint64(0);
        QTest::newRow("nothing on screen") << QList<qint64>{} << -1 << qint64(0);
    }
    void visibleDatesAreCheckedWhenTheyChange()
    {
        QFETCH(QList<qint64>, ages);
        QFETCH(int, row);
        QFETCH(qint64, after);
        Fixture f({});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QList<CopyRef> copies;
        for (qint64 age : ages) {
            copies.append(makeCopy(QString::number(age), now - age));
        }
        f.tm.history().load(copies);
        f.settle();
        if (row < 0) {
            QVERIFY(!f.list->nextDateRefresh());
        } else {
            const qint64 change = copies.at(row)->created + after;
            QCOMPARE(f.list->nextDateRefresh(), std::optional<qint64>((change + 9) / 10 * 10));
        }
        // A hidden list has nothing on screen.
        f.list->hide();
        QVERIFY(!f.list->nextDateRefresh());
    }

    // A check refreshes the rows whose date text changed since the last one; the
    // first refreshes every recent row on screen.
    void aCheckRefreshesOnlyChangedDates()
    {
        Fixture f({});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Far from the minute their texts next change at.
        f.tm.history().load({makeCopy("70", now - 70), makeCopy("500", now - 500), makeCopy("a day", now - 86400)});
        f.settle();
        QStringList refreshed;
        for (const CopyRef& copy : f.tm.history().copies()) {
            f.center.addObserver(copy->md5,
                                 [&refreshed, copy](const Notification&) { refreshed.append(copy->content); });
        }
        f.list->refreshDates();
        QCOMPARE(refreshed, QStringList({"70", "500"}));
        refreshed.clear();
        f.list->refreshDates();
        QCOMPARE(refreshed, QStringList());
    }

    // A date changes on its own at the first beat after it reads otherwise, and
    // only the rows whose text changed are painted again.
    void aVisibleDateChangesOnItsOwnAndRepaintsItsRow()
    {
        Fixture f({"a", "b", "c"}); // made now, 1 and 2 seconds ago
        f.settle();
        struct Paints : QObject {
            QList<QRect> rects;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) {
                    for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
                        rects.append(rect);
                    }
                }
                return false;
            }
        } paints;
        f.viewport()->installEventFilter(&paints);
        CopyTableCellView* newest = f.table()->cells.cellForCopy(f.tm.history().copies().first());
        QCOMPARE(newest->copyDateText, QString("Just now"));
        QTRY_VERIFY_WITH_TIMEOUT(newest->copyDateText.endsWith(" seconds ago"), 12000);
        QTRY_VERIFY(!paints.rects.isEmpty());
        // Rows that change together are painted together, and only their lines
        // of length and date; the rest of the list is not painted again.
        QRegion dateLines;
        for (int row = 0; row < 3; ++row) {
            dateLines += f.table()->cells.detailLineRect(f.rowRect(row), f.table()->font());
        }
        for (const QRect& rect : std::as_const(paints.rects)) {
            QCOMPARE(dateLines.intersected(rect), QRegion(rect));
        }
    }

    void digestUpdates()
    {
        Fixture f({});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const CopyRef copy = makeCopy("note", now - 120);
        f.store({copy});
        CopyTableCellView cell(f.tm);
        QSignalSpy changes(&cell, &CopyTableCellView::changed);
        cell.configure(copy);
        f.settle();
        QCOMPARE(cell.copyDateText, QString("2 minutes ago"));

        // The same date again changes nothing; a newer time does.
        changes.clear();
        f.center.post(copy->md5, QVariantMap{{"type", 0}, {"content", QString::number(now - 120)}});
        f.settle();
        QCOMPARE(changes.size(), 0);
        f.center.post(copy->md5, QVariantMap{{"type", 0}, {"content", QString::number(now)}});
        f.settle();
        QCOMPARE(cell.copyDateText, QString("Just now"));

        // A new thumbnail replaces the image but leaves a hidden image hidden.
        const QString thumbnail = writeImage(f.home.dir.filePath("t.png"), 16, Qt::red);
        f.center.post(copy->md5, QVariantMap{{"type", 1}, {"content", thumbnail}, {"raw_content", thumbnail}});
        f.settle();
        QCOMPARE(cell.copyImage.pixelColor(1, 1), QColor(Qt::red));
        QVERIFY(cell.copyImageHidden);
        QCOMPARE(cell.copyLengthText, TaskManager::fileSizeText(thumbnail));

        // An unreadable thumbnail clears the size and keeps the image; malformed objects are ignored.
        f.center.post(copy->md5, QVariantMap{{"type", 1}, {"content", "/nonexistent.png"}, {"raw_content", "x"}});
        f.center.post(copy->md5, QVariantMap{{"type", "0"}, {"content", "1"}});
        f.center.post(copy->md5, QString("not a dictionary"));
        f.settle();
        QVERIFY(cell.copyLengthText.isEmpty());
        QCOMPARE(cell.copyImage.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(cell.copyDateText, QString("Just now"));

        // A click reports the digest.
        QVariantList clicked;
        f.center.addObserver(f.g.cellClicked, [&](const Notification& note) { clicked.append(note.object); });
        cell.clicked();
        cell.prepareForReuse();
        cell.clicked();
        QCOMPARE(clicked, QVariantList({copy->md5, QVariant()}));
    }

    void textPreview_data()
    {
        QTest::addColumn<qint64>("largeFont");
        QTest::addColumn<qreal>("fontSize");
        QTest::newRow("normal") << qint64(0) << 13.0;
        QTest::newRow("large") << qint64(1) << 15.0;
    }
    void textPreview()
    {
        QFETCH(qint64, largeFont);
        QFETCH(qreal, fontSize);
        Fixture f({});
        f.tm.d.insert(f.g.useLargeFont, largeFont);
        QStringList lines;
        for (int i = 0; i < 200; ++i) {
            lines.append(QString("line %1").arg(i));
        }
        auto* preview = new CopyTextPreviewController(f.tm);
        preview->setText(lines.join('\n'));
        // The font its height is measured in, sized like the row texts' budget.
        QCOMPARE(preview->previewTextView->font().pixelSize(), qRound(fontSize));
        QCOMPARE(preview->previewTextView->font(), f.tm.previewFont());
        const int expectedHeight = int(std::ceil(f.tm.previewTextHeight(300, lines.join('\n'))));
        QCOMPARE(preview->popoverSize(300), QSize(320, expectedHeight > 0 ? expectedHeight : 320 / 3));
        preview->showRelativeToRect(QRect(10, 10, 300, 60), f.list.get());
        f.settle();
        QCOMPARE(preview->previewTextView->toPlainText(), lines.join('\n'));
        QCOMPARE(preview->previewTextView->verticalScrollBar()->value(), 0);
        QPointer<CopyTextPreviewController> alive(preview);
        preview->close();
        QTRY_VERIFY(!alive);
    }

    // What the popover lays out and measures: one character is laid out to no
    // more than its first 32 units, however many marks it has.
    void previewLaysOutNoHugeCharacter()
    {
        Fixture f({});
        const QString marks(500000, QChar(0x0301));
        auto* preview = new CopyTextPreviewController(f.tm);
        preview->setText("a" + marks + "\nb");
        f.settle();
        QCOMPARE(preview->previewTextView->toPlainText(), "a" + marks.left(31) + "\nb");
        QCOMPARE(preview->popoverSize(300).height(),
                 int(std::ceil(f.tm.previewTextHeight(300, "a" + marks.left(31) + "\nb"))));
        delete preview;
    }

    void emojiRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("runs"); // start, length pairs
        QTest::newRow("plain") << "abc 123 #" << QList<int>{};
        QTest::newRow("selector") << "a☁️b" << QList<int>{1, 2};
        QTest::newRow("text style heart") << "❤ x" << QList<int>{};
        QTest::newRow("emoji style") << "⛅ 📋 Copy" << QList<int>{0, 1, 2, 2};
        QTest::newRow("joined family") << "👨‍👩‍👧!" << QList<int>{0, 8};
        QTest::newRow("keycap") << "1️⃣" << QList<int>{0, 3};
    }
    void emojiRuns()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, runs);
        QList<int> found;
        for (const QTextLayout::FormatRange& range : ColorEmoji::emojiFormats(text)) {
            found << range.start << range.length;
            QCOMPARE(range.format.fontFamilies().toStringList().first(), ColorEmoji::family);
        }
        QCOMPARE(found, runs);
    }
};

QTEST_MAIN(WindowsListTest)
#include "windows_list_test.moc"
