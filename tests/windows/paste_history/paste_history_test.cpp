// The paste history popup on the offscreen platform: its list and search, the
// selection highlighting, the keys and copying back.

#include "support/FakeModel.h"

#include "windows/CopyTextPreviewController.h"
#include "windows/HistoryTableCellView.h"
#include "windows/PasteHistoryViewController.h"
#include "windows/PasteHistoryWindowController.h"

#include <QCursor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds a text copy with a fixed creation time and a 32-character, zero-padded serial in the
// fourth field, so two copies with the same text still differ: the third call in a run gives 31
// zeros followed by 3.
CopyRef textCopy(const QString& text)
{
    // The counter is static and is never reset, so the serials keep rising across test functions
    // run in the same process.
    static int serial = 0;
    return std::make_shared<Copy>(Copy{text, 1700000000, "", QString("%1").arg(++serial, 32, 10, QChar('0')), ""});
}

// Keeps the copies' order, so comparing the result with a literal list checks both which rows are
// shown and in what order; an empty input gives an empty list.
QStringList contents(const QList<CopyRef>& copies)
{
    QStringList texts;
    for (const CopyRef& copy : copies) {
        texts.append(copy->content);
    }
    return texts;
}

// A model whose history holds the given texts, newest first, and the popup over it.
struct Popup : FakeModel {
    // Launches the model, replaces its history with one copy per text in the order given, then
    // builds the window over it and shows it. The default four texts are shared by most tests, so
    // their expected lists depend on this order.
    explicit Popup(const QStringList& texts = {"Alpha", "beta", "ALPHABET", "gamma"})
    {
        tm.launch();
        QList<CopyRef> copies;
        for (const QString& text : texts) {
            copies.append(textCopy(text));
        }
        tm.history().load(copies);
        window = std::make_unique<PasteHistoryWindowController>(tm);
        window->showWindow();
        // This stays false if the window was not exposed within the wait; only the first test
        // checks it, and the others go on regardless.
        exposed = QTest::qWaitForWindowExposed(window.get());
    }
    // The window is destroyed explicitly before waiting for the model to go idle. Otherwise the
    // members would only be destroyed after this body runs, which is after the wait.
    ~Popup()
    {
        window.reset();
        tm.waitUntilIdle(10000);
    }
    // This dereferences the controller without a check, so it needs a window that has built its
    // content view.
    PasteHistoryViewController& view() { return *window->contentViewController; }
    QListView& list() { return *view().historyTableView; }
    // The key goes straight to the target, or to the list when none is given, whatever holds the
    // focus. The int parameter lets data columns carry keys as plain ints.
    void key(int key, QWidget* target = nullptr) { QTest::keyClick(target ? target : &list(), Qt::Key(key)); }
    // A key pressed on the keyboard: it reaches the widget with the focus.
    void press(int key) { QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key)); }
    // The text popover shown, if any.
    CopyTextPreviewController* popover() const
    {
        CopyTextPreviewController* shown = nullptr;
        for (CopyTextPreviewController* made : window->findChildren<CopyTextPreviewController*>()) {
            if (made->isVisible()) {
                shown = made;
            }
        }
        return shown;
    }
    // The rows drawn in the selected colours, by their contents.
    QStringList highlighted()
    {
        QStringList rows;
        for (int row = 0; row < view().filtered().size(); ++row) {
            const CopyRef copy = view().filtered().at(row);
            auto* cell = static_cast<HistoryTableCellView*>(view().cells().cellForCopy(copy));
            if (cell->isHighlighted) {
                rows.append(copy->content);
            }
        }
        return rows;
    }

    std::unique_ptr<PasteHistoryWindowController> window;
    bool exposed = false;
};
} // namespace

class PasteHistoryTest : public QObject {
    Q_OBJECT
private slots:
    // Opening is expected to list every copy newest first, put the focus on the list and highlight
    // the newest. Down then chooses the second row, which shows that the first was selected rather
    // than only drawn.
    void listsBoardsWithTheNewestSelected()
    {
        Popup popup;
        QVERIFY(popup.exposed);
        QCOMPARE(contents(popup.view().filtered()), QStringList({"Alpha", "beta", "ALPHABET", "gamma"}));
        QCOMPARE(popup.list().model()->rowCount(), 4);
        QVERIFY(popup.list().hasFocus());
        // Retried, since the highlight is only checked after pending events have been processed.
        QTRY_COMPARE(popup.highlighted(), QStringList({"Alpha"}));
        popup.key(Qt::Key_Down);
        QCOMPARE(popup.view().chosenCopy()->content, QString("beta"));
        // Return with no row selected writes nothing.
        popup.view().refresh();
        // Nothing written to the pasteboard shows up as an unchanged change count.
        const int before = popup.pasteboard.changeCount();
        popup.key(Qt::Key_Return);
        QCOMPARE(popup.pasteboard.changeCount(), before);
    }

    // At the pointer, moved as far as needed to lie inside the pointer's screen.
    void opensAtThePointerInsideItsScreen_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("atPointer");
        QTest::newRow("room enough") << QPoint(40, 30) << true;
        QTest::newRow("bottom right corner") << QPoint(-1, -1) << false;
    }
    void opensAtThePointerInsideItsScreen()
    {
        QFETCH(QPoint, pointer);
        QFETCH(bool, atPointer);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // For an available area of 1280×800 at the origin, bottomRight is (1279, 799) and the
        // pointer goes to (1274, 794). The popup then cannot fit there, so its top-left corner
        // must differ from the pointer.
        if (pointer == QPoint(-1, -1)) {
            pointer = screen.bottomRight() - QPoint(5, 5);
        }
        QCursor::setPos(pointer);
        // On a platform that ignores setPos, the placement cannot be checked, so the row is
        // skipped rather than failed.
        if (QCursor::pos() != pointer) {
            QSKIP("this platform does not move the pointer");
        }
        Popup popup;
        const QRect frame = popup.window->geometry();
        QVERIFY(screen.contains(frame));
        QCOMPARE(frame.topLeft() == pointer, atPointer);
    }

    // Each row gives the text set in the field and the contents expected to stay listed, in
    // history order. The non-ASCII row expects an extra copy that the test adds for that row only.
    void searchNarrowsInAnyLetterCase_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("lower") << "alpha" << QStringList({"Alpha", "ALPHABET"});
        QTest::newRow("upper") << "ALPHA" << QStringList({"Alpha", "ALPHABET"});
        QTest::newRow("inside") << "phab" << QStringList({"ALPHABET"});
        QTest::newRow("none") << "delta" << QStringList();
        QTest::newRow("cleared") << "" << QStringList({"Alpha", "beta", "ALPHABET", "gamma"});
        QTest::newRow("non-ASCII") << "ÉTÉ" << QStringList({"un été"});
    }
    void searchNarrowsInAnyLetterCase()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        Popup popup({"Alpha", "beta", "ALPHABET", "gamma"});
        // The extra copy is appended after the four, as the oldest, and only for this row, so the
        // other rows' expectations still hold four copies.
        if (QString(QTest::currentDataTag()) == "non-ASCII") {
            popup.tm.history().load(popup.tm.history().copies() + QList<CopyRef>{textCopy("un été")});
        }
        // Tab from the list is expected to hand the focus to the search field.
        popup.key(Qt::Key_Tab);
        QVERIFY(popup.view().historySearchField->hasFocus());
        // QLineEdit signals a change only when its text really changes. Setting another text first
        // makes the "cleared" row's empty text a real change.
        popup.view().historySearchField->setText("something");
        popup.view().historySearchField->setText(search);
        QCOMPARE(contents(popup.view().filtered()), shown);
        QCOMPARE(popup.list().model()->rowCount(), shown.size());
    }

    // An empty list says why.
    void emptyListSaysWhy()
    {
        Popup popup;
        QLabel* empty = popup.view().emptyLabel;
        // The label must stay hidden while rows are listed. Its two texts tell an empty search
        // result apart from an empty history.
        QVERIFY(empty->isHidden());
        popup.press(Qt::Key_Tab);
        QTest::keyClicks(popup.view().historySearchField, "zebra");
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), "No copies match the search.");
        popup.view().historySearchField->clear();
        QVERIFY(empty->isHidden());
        // A second popup over an empty history is opened beside the first.
        Popup none{QStringList()};
        QVERIFY(none.view().emptyLabel->isVisible());
        QCOMPARE(none.view().emptyLabel->text(), "No copies collected yet...");
    }

    void copiesWithoutContentStayListed()
    {
        // The empty copy has no text for the search to miss, so "zzz" leaves it alone while Alpha
        // goes.
        Popup popup({"Alpha", ""});
        popup.view().historySearchField->setText("zzz");
        QCOMPARE(contents(popup.view().filtered()), QStringList({""}));
    }

    // A search left from the last opening would hide the copy just made.
    void eachOpeningStartsWithAnEmptyFieldAndTheNewestCopy()
    {
        Popup popup;
        popup.press(Qt::Key_Tab);
        QTest::keyClicks(popup.view().historySearchField, "beta");
        // A new copy is loaded in front, as the newest, while the popup is hidden. Opening again
        // must clear the typed "beta", list all five, give the list the focus and highlight the
        // new copy.
        popup.window->hide();
        popup.tm.history().load(QList<CopyRef>{textCopy("new")} + popup.tm.history().copies());
        popup.window->showWindow();
        QVERIFY(popup.view().historySearchField->text().isEmpty());
        QCOMPARE(contents(popup.view().filtered()), QStringList({"new", "Alpha", "beta", "ALPHABET", "gamma"}));
        QVERIFY(popup.list().hasFocus());
        QTRY_COMPARE(popup.highlighted(), QStringList({"new"}));
        popup.press(Qt::Key_Return);
        // Return puts the highlighted copy back on the pasteboard as plain text.
        QCOMPARE(popup.pasteboard.currentOffer()->stringForType(popup.g.typePlainText), std::optional<QString>("new"));
        // Typing starts a new search.
        QTest::keyClicks(&popup.list(), "gam");
        // The exact text "gam" also shows that the field was still empty before the typing.
        QCOMPARE(popup.view().historySearchField->text(), QString("gam"));
    }

    void selectionHighlightsOnlyTheSelectedRow()
    {
        Popup popup;
        QTRY_COMPARE(popup.highlighted(), QStringList({"Alpha"}));
        popup.key(Qt::Key_Down);
        QTRY_COMPARE(popup.highlighted(), QStringList({"beta"}));
        // A click selects too.
        const QRect third = popup.list().visualRect(popup.list().model()->index(3, 0));
        QTest::mouseClick(popup.list().viewport(), Qt::LeftButton, {}, third.center());
        QTRY_COMPARE(popup.highlighted(), QStringList({"gamma"}));
        // A reload leaves no row selected.
        popup.center.post(popup.g.reloadCopyTable);
        QTRY_COMPARE(popup.highlighted(), QStringList());
    }

    // However the list is entered, the row drawn highlighted is the selected one:
    // the one Return puts back and Space previews.
    void enteringTheListSelectsWhatItHighlights_data()
    {
        // The search is typed only when it is not empty, after a Tab from the list. The keys then
        // start from the field.
        QTest::addColumn<QString>("search"); // typed into the field first, after a Tab
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("clickedRow"); // clicked after the keys, when not -1
        QTest::addColumn<QString>("chosen");
        // These are ints because the keys column is a QList<int>.
        const int tab = Qt::Key_Tab, down = Qt::Key_Down, up = Qt::Key_Up;
        QTest::newRow("open") << "" << QList<int>{} << -1 << "Alpha";
        QTest::newRow("open, Down") << "" << QList<int>{down} << -1 << "beta";
        QTest::newRow("open, Up") << "" << QList<int>{up} << -1 << "Alpha";
        // Tab to the field and back keeps Alpha selected, so Down reaches beta.
        QTest::newRow("Tab there and back, Down") << "" << QList<int>{tab, tab, down} << -1 << "beta";
        QTest::newRow("one match, Tab, Down") << "gam" << QList<int>{tab, down} << -1 << "gamma";
        // Typing "alpha" leaves Alpha and ALPHABET. Tab back to the list and one Down gives the
        // first match, and a second Down gives the next one.
        QTest::newRow("several matches, Tab, Down") << "alpha" << QList<int>{tab, down} << -1 << "Alpha";
        QTest::newRow("several matches, Tab, Down, Down") << "alpha" << QList<int>{tab, down, down} << -1 << "ALPHABET";
        // "b" matches beta and ALPHABET. Down or Return in the field enters the list on the first
        // match, beta.
        QTest::newRow("Down in the field") << "b" << QList<int>{down} << -1 << "beta";
        QTest::newRow("Return in the field") << "b" << QList<int>{int(Qt::Key_Return)} << -1 << "beta";
        QTest::newRow("a click") << "" << QList<int>{} << 2 << "ALPHABET";
        QTest::newRow("Tab, then a click") << "" << QList<int>{tab, tab} << 3 << "gamma";
    }
    // Whatever path leads into the list, the one highlighted row must be the chosen copy, the list
    // must hold the focus, Return must write that copy, and Space must preview that same text.
    void enteringTheListSelectsWhatItHighlights()
    {
        QFETCH(QString, search);
        QFETCH(QList<int>, keys);
        QFETCH(int, clickedRow);
        QFETCH(QString, chosen);
        Popup popup;
        if (!search.isEmpty()) {
            // Pressed through the focus, so the Tab reaches the list, which holds the focus on
            // opening.
            popup.press(Qt::Key_Tab);
            QTest::keyClicks(popup.view().historySearchField, search);
        }
        for (int key : keys) {
            popup.press(key);
        }
        if (clickedRow >= 0) {
            // With no search typed, row indices follow the full list: row 2 is ALPHABET and row 3
            // is gamma.
            const QRect row = popup.list().visualRect(popup.list().model()->index(clickedRow, 0));
            QTest::mouseClick(popup.list().viewport(), Qt::LeftButton, {}, row.center());
        }
        QTRY_COMPARE(popup.highlighted(), QStringList({chosen}));
        QVERIFY(popup.list().hasFocus());
        popup.press(Qt::Key_Return);
        QCOMPARE(popup.pasteboard.currentOffer()->stringForType(popup.g.typePlainText), std::optional<QString>(chosen));
        popup.press(Qt::Key_Space);
        QTRY_VERIFY(popup.popover());
        QTRY_COMPARE(popup.popover()->previewTextView->toPlainText(), chosen);
    }

    // The text preview leaves the keyboard with the list: Space and Escape close
    // it and leave the popup open, and the arrows and Return go on reaching the
    // list, with the preview open or closed.
    void previewLeavesTheKeyboardWithTheList_data()
    {
        // 0 means no key is pressed, and the preview stays open while the arrows and Return are
        // used.
        QTest::addColumn<int>("closingKey");
        QTest::newRow("Space closes it") << int(Qt::Key_Space);
        QTest::newRow("Escape closes it") << int(Qt::Key_Escape);
        QTest::newRow("left open") << 0;
    }
    void previewLeavesTheKeyboardWithTheList()
    {
        QFETCH(int, closingKey);
        Popup popup;
        // Space on the Alpha row highlighted at opening opens the text preview, while the focus
        // stays on the list.
        popup.press(Qt::Key_Space);
        QTRY_VERIFY(popup.popover());
        QVERIFY(popup.list().hasFocus());
        if (closingKey) {
            popup.press(closingKey);
            QTRY_VERIFY(!popup.popover());
            QVERIFY(popup.window->isVisible());
            QVERIFY(popup.list().hasFocus());
        }
        // From Alpha, Down reaches beta whether or not the preview is open, so Return must write
        // beta.
        popup.press(Qt::Key_Down);
        popup.press(Qt::Key_Return);
        QCOMPARE(popup.pasteboard.currentOffer()->stringForType(popup.g.typePlainText), std::optional<QString>("beta"));
    }

    // An image previews in a window beside the popup that takes no focus: the
    // popup stays open with the keyboard, where Space or Escape close the
    // preview, and the preview goes with the popup.
    void imagePreviewLeavesThePopupAsItWas_data()
    {
        QTest::addColumn<int>("closingKey");
        QTest::newRow("Space closes it") << int(Qt::Key_Space);
        QTest::newRow("Escape closes it") << int(Qt::Key_Escape);
    }
    void imagePreviewLeavesThePopupAsItWas()
    {
        QFETCH(int, closingKey);
        // The temporary folder and the picture in it are removed when the test returns.
        QTemporaryDir files;
        const QString picture = files.filePath("picture.png");
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The PNG format is taken from the file name's suffix.
        QVERIFY(image.save(picture));
        // The popup opens at the pointer, so this fixes where it appears before the check that the
        // preview lies beside it.
        QCursor::setPos(0, 0);
        Popup popup;
        // The picture copy points at the real PNG and takes its place in front of the four text
        // copies, so after the refresh clears the selection, one Down selects it.
        popup.tm.history().load(QList<CopyRef>{std::make_shared<Copy>(
                                    Copy{"picture.png", 1700000000, picture, "p1", "/elsewhere/picture.png"})}
                                + popup.tm.history().copies());
        popup.view().refresh();
        popup.press(Qt::Key_Down);
        popup.press(Qt::Key_Space);
        // Found by object name among the window's descendants. Its frame must not overlap the
        // popup's, and the popup must keep the focus.
        auto* panel = popup.window->findChild<QWidget*>("previewWindow");
        QVERIFY(panel);
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(popup.window->isVisible());
        QVERIFY(popup.list().hasFocus());
        QVERIFY(!panel->frameGeometry().intersects(popup.window->frameGeometry()));
        popup.press(closingKey);
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(popup.window->isVisible());
        // After closing, Space opens the preview again. This time it is left open so that hiding
        // the popup can be seen to hide it too.
        popup.press(Qt::Key_Space);
        QTRY_VERIFY(panel->isVisible());
        popup.window->hide();
        QVERIFY(!panel->isVisible());
    }

    void returnCopiesBackAndNudgesTheRow_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void returnCopiesBackAndNudgesTheRow()
    {
        QFETCH(int, key);
        Popup popup;
        // Down from Alpha selects beta, row 1, which is the row expected to be nudged.
        popup.key(Qt::Key_Down);
        popup.key(key);
        QCOMPARE(popup.pasteboard.currentOffer()->stringForType(popup.g.typePlainText), std::optional<QString>("beta"));
        // The count clearing answered is kept, so the watcher does not take it again.
        QCOMPARE(popup.tm.clipboardWatcher().changeCount(), popup.pasteboard.changeCount());
        const int width = popup.list().viewport()->width();
        // The nudge shows right after the key and is expected to end by itself, back to -1, while
        // the popup stays open.
        QCOMPARE(popup.view().cells().nudgedRow(), 1);
        QVERIFY(width / 33 > 0);
        QTRY_COMPARE(popup.view().cells().nudgedRow(), -1);
        QVERIFY(popup.window->isVisible());
    }

    // Delete, or Delete in the row's menu (the Menu key or a right click),
    // deletes the highlighted copy from the store and the lists; the highlight
    // stays in place.
    void deletesTheHighlightedCopy_data()
    {
        // Downs counts Down presses after the list is entered. With a search, that entry is one
        // Down from the field onto the first match.
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("downs");
        QTest::addColumn<QString>("how"); // "key", "menu key" or "right click"
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("highlighted");
        const QStringList all{"Alpha", "beta", "ALPHABET", "gamma"};
        // Deleting the newest moves the highlight to the row that takes its place. Deleting the
        // oldest moves it back to ALPHABET, since no row follows.
        QTest::newRow("newest") << "" << 0 << "key" << QStringList({"beta", "ALPHABET", "gamma"}) << "beta";
        QTest::newRow("oldest") << "" << 3 << "key" << QStringList({"Alpha", "beta", "ALPHABET"}) << "ALPHABET";
        // "alpha" lists Alpha and ALPHABET, and one more Down reaches ALPHABET. After the
        // deletion, Alpha is the only match left to highlight.
        QTest::newRow("a match") << "alpha" << 1 << "key" << QStringList({"Alpha", "beta", "gamma"}) << "Alpha";
        QTest::newRow("menu key") << "" << 1 << "menu key" << QStringList({"Alpha", "ALPHABET", "gamma"}) << "ALPHABET";
        QTest::newRow("right click") << "" << 2 << "right click" << QStringList({"Alpha", "beta", "gamma"}) << "gamma";
    }
    void deletesTheHighlightedCopy()
    {
        QFETCH(QString, search);
        QFETCH(int, downs);
        QFETCH(QString, how);
        QFETCH(QStringList, left);
        QFETCH(QString, highlighted);
        Popup popup;
        // The history's copies are also written to the store, so the fetch after the deletion can
        // show that the store lost the copy.
        QList<Copy> stored;
        for (const CopyRef& copy : popup.tm.history().copies()) {
            stored.append(*copy);
        }
        QVERIFY(popup.tm.managedObjectContext().insertCopies(stored));
        if (!search.isEmpty()) {
            popup.press(Qt::Key_Tab);
            QTest::keyClicks(popup.view().historySearchField, search);
            popup.press(Qt::Key_Down);
        }
        for (int i = 0; i < downs; ++i) {
            popup.press(Qt::Key_Down);
        }
        // Held before the deletion. The shared pointer keeps the copy alive for the digest lookup
        // and the membership check afterwards.
        const CopyRef doomed = popup.view().chosenCopy();
        QVERIFY(doomed);
        if (how == "key") {
            popup.press(Qt::Key_Delete);
        } else {
            if (how == "menu key") {
                popup.press(Qt::Key_Menu);
            } else {
                // Without a search, the selected row is row `downs`, so the right click lands on
                // the copy already highlighted.
                const QRect row = popup.list().visualRect(popup.list().model()->index(downs, 0));
                // A mouse-reason context menu event is built with the row centre in viewport
                // coordinates and its global position, then sent at once to the viewport.
                QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(),
                                        popup.list().viewport()->mapToGlobal(row.center()));
                QApplication::sendEvent(popup.list().viewport(), &click);
            }
            QMenu* menu = nullptr;
            // The assignment inside the condition is retried until a menu with that object name
            // exists under the view and is shown.
            QTRY_VERIFY((menu = popup.view().findChild<QMenu*>("historyMenu")) && menu->isVisible());
            QStringList items;
            // Separators are skipped and the texts are trimmed before they are compared with the
            // expected item list.
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    items.append(action->text().trimmed());
                }
            }
            QCOMPARE(items, QStringList({"📋 Copy", "🔍 Preview", "Pin", "🗑 Delete"}));
            // The last action is Delete, according to the comparison just made.
            menu->actions().last()->trigger();
            menu->close();
        }
        QTRY_COMPARE(contents(popup.tm.history().copies()), left);
        // The fetch must succeed and come back empty, meaning the digest is no longer stored.
        const Outcome<std::optional<Copy>> gone = popup.tm.managedObjectContext().fetchCopy(doomed->md5);
        QVERIFY(gone && !*gone);
        QTRY_COMPARE(popup.highlighted(), QStringList({highlighted}));
        QVERIFY(popup.list().hasFocus());
        QVERIFY(!popup.view().filtered().contains(doomed));
    }

    // Ctrl+P pins the highlighted copy and unpins a pinned one; Ctrl+Shift+P,
    // from the list or the field, shows the pinned copies only and all again.
    void pinsAndShowsPinnedCopiesOnly()
    {
        Popup popup;
        // The copies go into the store too, so that the store's pinned digests can be read
        // afterwards.
        QList<Copy> stored;
        for (const CopyRef& copy : popup.tm.history().copies()) {
            stored.append(*copy);
        }
        QVERIFY(popup.tm.managedObjectContext().insertCopies(stored));
        // Ctrl+P goes to whatever holds the focus, with any extra modifiers added, so the same
        // shortcut is tested from the list and from the field.
        const auto ctrlP = [](Qt::KeyboardModifiers more = {}) {
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_P, Qt::ControlModifier | more);
        };
        QVERIFY(popup.list().accessibleDescription().contains("Ctrl+Shift+P shows pinned copies only"));
        // The Down from Alpha selects beta. Two more Downs, after the first pin, reach gamma.
        popup.press(Qt::Key_Down);
        ctrlP(); // beta
        popup.press(Qt::Key_Down);
        popup.press(Qt::Key_Down);
        ctrlP(); // gamma
        // Stored copies keep the history's order, so index 1 is beta's digest and index 3 is
        // gamma's.
        QVERIFY(popup.tm.history().isPinned(stored.at(1).md5));
        // A pinned row's accessible text gets " (pinned)" added, and an unpinned row's is its
        // plain content.
        QCOMPARE(popup.list().model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), QString("beta (pinned)"));
        QCOMPARE(popup.list().model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), QString("Alpha"));

        ctrlP(Qt::ShiftModifier);
        QCOMPARE(contents(popup.view().filtered()), QStringList({"beta", "gamma"}));
        QVERIFY(popup.list().accessibleDescription().startsWith("Pinned copies only"));
        QVERIFY(popup.list().hasFocus());
        // In the pinned-only list, beta is first and highlighted. Unpinning it takes it out of
        // that list and leaves only gamma's digest pinned in the store.
        ctrlP(); // beta, highlighted on entering: it leaves the list
        QTRY_COMPARE(contents(popup.view().filtered()), QStringList({"gamma"}));
        QVERIFY(!popup.tm.history().isPinned(stored.at(1).md5));
        QCOMPARE(*popup.tm.managedObjectContext().pinnedDigests(), QStringList{stored.at(3).md5});
        // "alpha" matches no pinned copy, so the label gives the search message rather than the
        // empty-history one.
        popup.press(Qt::Key_Tab);
        QTest::keyClicks(popup.view().historySearchField, "alpha");
        QVERIFY(popup.view().filtered().isEmpty());
        QCOMPARE(popup.view().emptyLabel->text(), QString("No copies match the search."));
        popup.view().historySearchField->clear();
        // The field gets the focus, so the next Ctrl+Shift+P comes from the field.
        popup.view().historySearchField->setFocus();
        ctrlP(Qt::ShiftModifier);
        QCOMPARE(contents(popup.view().filtered()), QStringList({"Alpha", "beta", "ALPHABET", "gamma"}));
        // The next opening lists every copy, whatever the last one showed.
        ctrlP(Qt::ShiftModifier);
        // The pinned-only filter set just before must not survive hiding and showing the popup
        // again.
        popup.window->hide();
        popup.window->showWindow();
        QCOMPARE(contents(popup.view().filtered()), QStringList({"Alpha", "beta", "ALPHABET", "gamma"}));
    }

    // Delete in the field edits the search.
    void deleteInTheFieldDeletesNoCopy()
    {
        Popup popup;
        popup.press(Qt::Key_Tab);
        // The cursor ends between "a" and "b", so Delete removes the "b" in the field and leaves
        // all four copies in the history.
        QTest::keyClicks(popup.view().historySearchField, "ab");
        QTest::keyClick(popup.view().historySearchField, Qt::Key_Left);
        popup.press(Qt::Key_Delete);
        QCOMPARE(popup.view().historySearchField->text(), QString("a"));
        QCOMPARE(popup.tm.history().rowCount(), 4);
    }

    void fileCopyWhoseFilesAreGoneWritesNothing()
    {
        Popup popup{QStringList()};
        // The only copy's cached file and its other path both point at a missing folder.
        popup.tm.history().load({std::make_shared<Copy>(
            Copy{"gone.png", 1700000000, "/nonexistent/cached.png", "f1", "/nonexistent/gone.png"})});
        popup.view().refresh();
        popup.key(Qt::Key_Down);
        const int before = popup.pasteboard.changeCount();
        popup.key(Qt::Key_Return);
        QCOMPARE(popup.pasteboard.changeCount(), before);
    }

    void escapeAsksToCloseFromListAndField()
    {
        Popup popup;
        int closes = 0;
        // Counts close requests posted through the notification centre. One from the list and one
        // from the field make two.
        popup.center.addObserver(popup.g.closeHistory, [&](const Notification&) { ++closes; });
        popup.key(Qt::Key_Escape);
        popup.key(Qt::Key_Escape, popup.view().historySearchField);
        QCOMPARE(closes, 2);
    }

    void fieldKeysLeadIntoTheList()
    {
        Popup popup;
        QLineEdit* field = popup.view().historySearchField;
        // Sent to the list, the Tab gives the search field the focus.
        popup.key(Qt::Key_Tab);
        // Space is typed into the field, not a preview.
        QTest::keyClicks(field, "a ");
        QCOMPARE(field->text(), QString("a "));
        field->clear();
        // With the field empty, Down enters the full list on its first row and moves the focus
        // there.
        popup.key(Qt::Key_Down, field);
        QVERIFY(popup.list().hasFocus());
        QCOMPARE(popup.view().chosenCopy()->content, QString("Alpha"));
        // Tab back to the field, then Return in the field, must also move the focus to the list.
        popup.key(Qt::Key_Tab);
        popup.key(Qt::Key_Return, field);
        QVERIFY(popup.list().hasFocus());
        // Typing in the list searches instead of jumping to a row.
        QTest::keyClicks(&popup.list(), "Gam");
        QVERIFY(field->hasFocus());
        QCOMPARE(field->text(), QString("Gam"));
        // The search ignores letter case, so "Gam" keeps only gamma.
        QCOMPARE(contents(popup.view().filtered()), QStringList({"gamma"}));
    }

    void spacePreviewsTheSelectedText()
    {
        Popup popup;
        // The refresh leaves no row selected.
        popup.view().refresh();
        popup.key(Qt::Key_Space); // nothing selected: no preview
        // Gives a wrongly opened preview time to appear. The check then expects no preview to have
        // been created at all, hidden or not.
        QTest::qWait(50);
        QVERIFY(!popup.window->findChild<CopyTextPreviewController*>());
        popup.key(Qt::Key_Down);
        popup.key(Qt::Key_Space);
        CopyTextPreviewController* popover = nullptr;
        // After Down, the first row, Alpha, is selected; the preview must exist, be visible and
        // show that text.
        QTRY_VERIFY((popover = popup.window->findChild<CopyTextPreviewController*>()) && popover->isVisible());
        QTRY_COMPARE(popover->previewTextView->toPlainText(), QString("Alpha"));
        // It sits below the selected row, inside the popup.
        const QRect row = popup.list().visualRect(popup.list().model()->index(0, 0));
        // The row's bottom edge is mapped into the view's coordinates, so that the preview's top
        // can be compared with it.
        QVERIFY(popover->geometry().top() >= popup.list().mapTo(&popup.view(), row.bottomLeft()).y());
        popup.center.post(popup.g.closeHistoryTextPreview);
        // After the close notification, no preview is left among the window's children.
        QTRY_VERIFY(!popup.window->findChild<CopyTextPreviewController*>());
    }
};

// Creates the application object the widgets need and runs every private slot as a test.
QTEST_MAIN(PasteHistoryTest)
#include "paste_history_test.moc"
