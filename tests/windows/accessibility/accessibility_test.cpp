// What a screen reader is told about each window, read from Qt's accessibility
// interfaces: the window's role, and a name and a role that fits for every
// control the keys can reach. The same checks run over AT-SPI in
// tests/e2e/accessibility.

#include "support/FakeModel.h"
#include "support/NewsFeed.h"

#include "about/AboutWindowController.h"
#include "about/QZAboutData.h"
#include "about/QZAboutManager.h"
#include "about/QZAboutWindowController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/CopyWindowController.h"
#include "windows/PasteHistoryWindowController.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QtTest>

namespace {
// Long lists are looked at in their first rows only: they are all made alike.
constexpr int rowsLookedAt = 12;

// Each call takes the next serial, zero-padded to 32 digits (the third call gives 31 zeros and a
// 3), so no two copies match; the other fields are fixed.
CopyRef textCopy(const QString& text)
{
    static int serial = 0;
    return std::make_shared<Copy>(Copy{text, 1700000000, "", QString("%1").arg(++serial, 32, 10, QChar('0')), ""});
}

// Renders a node as its role string followed by its name in single quotes; used in fault paths and
// to compare focus claims.
QString describe(QAccessibleInterface* node)
{
    return QString("%1 '%2'").arg(qAccessibleRoleString(node->role()), node->text(QAccessible::Name));
}

// The faults below `node`; the controls that claim the focus go to `focused`,
// a focused list's row in its list's place. A tab bar's selected tab is left
// out: Qt says it has the focus whenever it is selected.
void walk(QAccessibleInterface* node, const QString& path, QStringList& faults, QStringList& focused)
{
    const bool list = node->role() == QAccessible::List || node->role() == QAccessible::Table;
    // Lists and tables are checked in their first rowsLookedAt children only: a list of 200 rows
    // is checked in 12.
    const int children = list ? std::min(node->childCount(), rowsLookedAt) : node->childCount();
    for (int i = 0; i < children; ++i) {
        QAccessibleInterface* child = node->child(i);
        // Null and invisible children are skipped along with everything below them.
        if (!child || child->state().invisible) {
            continue;
        }
        const QString here = path + " > " + describe(child);
        // Only focusable controls must have a name, a fitting role and, if pressable, an action.
        if (child->state().focusable) {
            if (child->text(QAccessible::Name).trimmed().isEmpty()) {
                faults.append("unnamed: " + here);
            }
            if (child->role() == QAccessible::Client || child->role() == QAccessible::Pane
                || child->role() == QAccessible::NoRole) {
                faults.append("no fitting role: " + here);
            }
            // Enabled buttons and check boxes must offer a press or a toggle action.
            const bool pressable = (child->role() == QAccessible::Button || child->role() == QAccessible::CheckBox)
                                   && !child->state().disabled;
            QAccessibleActionInterface* actions = child->actionInterface();
            if (pressable
                && !(actions
                     && (actions->actionNames().contains(QAccessibleActionInterface::pressAction())
                         || actions->actionNames().contains(QAccessibleActionInterface::toggleAction())))) {
                faults.append("cannot be pressed: " + here);
            }
            if (child->state().focused && child->role() != QAccessible::PageTab) {
                // When a focused list is the last claim recorded and its row is focused too, the
                // row replaces the list, so one real focus is counted once.
                if (node->state().focused && !focused.isEmpty() && focused.last() == describe(node)) {
                    focused.removeLast();
                }
                focused.append(describe(child));
            }
        }
        // Every visible child is walked, focusable or not, since focusable controls can sit inside
        // plain panes.
        walk(child, here, faults, focused);
    }
}

QStringList faults(QWidget* window)
{
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    QStringList faults, focused;
    // The root must be a window or a dialog, and more than one focus claim left after the walk is
    // a fault.
    if (root->role() != QAccessible::Window && root->role() != QAccessible::Dialog) {
        faults.append(QString("the window is a ") + qAccessibleRoleString(root->role()));
    }
    walk(root, describe(root), faults, focused);
    if (focused.size() > 1) {
        faults.append("the focus is claimed by " + focused.join(", "));
    }
    return faults;
}

void showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    // Activated first, so the focus states seen in the walk are those of an active window.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Items are numbered from 1, so the first row's name is "News number 1".
QJsonObject feed(int items)
{
    QJsonArray list;
    for (int n = 1; n <= items; ++n) {
        const QString url = QString("https://maker.example/news/%1").arg(n);
        list.append(newsItem(url, QString("News number %1").arg(n), "What is new", url, "2026-10-01T10:00:00+0000"));
    }
    return newsFeed(list);
}
} // namespace

// A macro rather than a function, so QVERIFY2 returns from the test slot itself; do-while makes it
// act as one statement.
#define VERIFY_ACCESSIBLE(window)                                                                                      \
    do {                                                                                                               \
        const QStringList found = faults(window);                                                                      \
        QVERIFY2(found.isEmpty(), qPrintable(found.join("\n")));                                                       \
    } while (false)

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindow()
    {
        FakeModel model;
        // The first copy loaded is the row the list reports as focused below.
        model.tm.history().load({textCopy("newest"), textCopy("older")});
        CopyWindowController window(model.tm);
        showActive(&window);
        QTRY_VERIFY(window.findChild<QLineEdit*>("copyTokenField")->hasFocus());
        VERIFY_ACCESSIBLE(&window); // the current row does not claim the focus from the field

        auto* list = window.findChild<QListView*>("copyTableView");
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        VERIFY_ACCESSIBLE(&window);
        // The list's focus child is its current row.
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list)->focusChild();
        QVERIFY(row);
        QCOMPARE(row->text(QAccessible::Name), "newest");
        QVERIFY(row->state().focused);
    }

    // A text preview takes no focus: screen readers read it as a notification.
    void textPreviewIsReadOut()
    {
        FakeModel model;
        model.tm.launch();
        CopyWindowController window(model.tm);
        showActive(&window);
        // The preview is asked for through the notification center, with the copy and the rect it
        // should show near.
        model.center.post(model.g.previewCopy, QVariantMap{{"copy", QVariant::fromValue(textCopy("a line of text"))},
                                                           {"rect", QRect(0, 60, 400, 60)}});
        CopyTextPreviewController* popover = nullptr;
        // The popover is assigned inside the QTRY condition, so it stays set once the wait
        // succeeds.
        QTRY_VERIFY((popover = window.findChild<CopyTextPreviewController*>()) && popover->isVisible());
        QAccessibleInterface* preview = QAccessible::queryAccessibleInterface(popover);
        QCOMPARE(preview->role(), QAccessible::Notification);
        QCOMPARE(preview->text(QAccessible::Name), "Preview");
        QCOMPARE(preview->text(QAccessible::Description), "a line of text");
    }

    void pasteHistory()
    {
        FakeModel model;
        model.tm.history().load({textCopy("newest"), textCopy("older")});
        PasteHistoryWindowController window(model.tm);
        // This window is opened with showWindow() and only waited on until exposed, not active.
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        VERIFY_ACCESSIBLE(&window);

        // Tab to the search field: the highlighted row no longer claims the focus.
        auto* field = window.findChild<QLineEdit*>("historySearchField");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        VERIFY_ACCESSIBLE(&window);
    }

    void preferencesTabs()
    {
        FakeModel model;
        model.tm.launch(); // the Archive pane reads the months from the store
        PreferencesWindowController window(model.tm);
        showActive(&window);
        PreferencesViewController* tabs = window.viewController();
        // Each tab is made current in turn and the whole window checked, since hidden tabs are
        // skipped as invisible.
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            VERIFY_ACCESSIBLE(&window);
        }
    }

    void aboutWindows()
    {
        FakeModel model;
        QZAboutManager manager;
        manager.setWorkspace(&model.workspace);
        manager.setup("Snapso", QImage(), "Clipboard in the Cloud", "2.0", "100", "Copyright line",
                      "https://maker.example/release-notes/quillo", "mailto:help@maker.example",
                      "https://maker.example");
        manager.cacheItems(*QZAboutData::decode(QJsonDocument(feed(3)).toJson(), nullptr));
        QZAboutWindowController about(manager, &model.workspace);
        showActive(&about);
        VERIFY_ACCESSIBLE(&about);

        // The news button opens the news, whose rows are named by their titles.
        QAccessibleInterface* news = nullptr;
        for (QAccessibleInterface* node : {QAccessible::queryAccessibleInterface(&about)}) {
            QList<QAccessibleInterface*> open{node};
            // Breadth-first search from the window's root for a button named "News"; it stops as
            // soon as one is found.
            while (!open.isEmpty() && !news) {
                QAccessibleInterface* next = open.takeFirst();
                if (next->role() == QAccessible::Button && next->text(QAccessible::Name) == "News") {
                    news = next;
                }
                for (int i = 0; i < next->childCount(); ++i) {
                    open.append(next->child(i));
                }
            }
        }
        QVERIFY(news);
        // Pressed through the accessibility action interface, as a screen reader would.
        news->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        auto* list = about.findChild<QListWidget*>("aboutTableView");
        QTRY_VERIFY(list->isVisible());
        QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(rows->text(QAccessible::Name), "News");
        QCOMPARE(rows->child(0)->text(QAccessible::Name), "News number 1");
        VERIFY_ACCESSIBLE(&about);

        // The smaller links window shares the fixture's workspace and must pass the same checks.
        AboutWindowController links(&model.workspace);
        showActive(&links);
        VERIFY_ACCESSIBLE(&links);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
