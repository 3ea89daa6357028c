/*
 * Builds the preferences tab widget from five panes and tags each tab with a string identifier
 * kept in its tab data, so lookups do not depend on tab positions or translated labels. Labels and
 * window titles come from kTabTexts by identifier and are translated where they are used, because
 * QT_TRANSLATE_NOOP only marks the strings. Selecting a tab posts that tab's title through the
 * model's notifier.
 */
#include "preferences/PreferencesViewController.h"

#include "preferences/PreferencesArchiveViewController.h"
#include "preferences/PreferencesGeneralViewController.h"
#include "preferences/PreferencesKeywordsViewController.h"
#include "preferences/PreferencesShortcutViewController.h"
#include "preferences/PreferencesSyncViewController.h"
#include "store/TaskManager.h"

#include <QTabBar>

namespace {
// The identifier matches the tab data set in addPane. The label and title stay untranslated here
// and go through tr when shown.
struct TabText {
    const char* identifier;
    const char* label;
    const char* title;
};

// Tabs not listed (an archive tab) keep their label and show "Preferences".
constexpr TabText kTabTexts[] = {
    {"general", QT_TRANSLATE_NOOP("PreferencesViewController", "General"),
     QT_TRANSLATE_NOOP("PreferencesViewController", "Preferences")},
    {"keywords", QT_TRANSLATE_NOOP("PreferencesViewController", "Keywords"),
     QT_TRANSLATE_NOOP("PreferencesViewController", "Keywords")},
    {"cloudsync", QT_TRANSLATE_NOOP("PreferencesViewController", "Cloud Sync"),
     QT_TRANSLATE_NOOP("PreferencesViewController", "Cloud Sync")},
    {"shortcuts", QT_TRANSLATE_NOOP("PreferencesViewController", "Shortcuts"),
     QT_TRANSLATE_NOOP("PreferencesViewController", "Shortcuts")},
};

// A linear search over the four entries; it returns nullptr for an unlisted identifier such as
// "archive".
const TabText* textsOfTab(const QString& identifier)
{
    for (const TabText& text : kTabTexts) {
        if (identifier == QLatin1String(text.identifier)) {
            return &text;
        }
    }
    return nullptr;
}
} // namespace

PreferencesViewController::PreferencesViewController(TaskManager& taskManager, QWidget* parent)
    : QTabWidget(parent), tm(taskManager), general_(new PreferencesGeneralViewController(taskManager, this)),
      keywords_(new PreferencesKeywordsViewController(taskManager, this)),
      sync_(new PreferencesSyncViewController(taskManager, this)),
      archive_(new PreferencesArchiveViewController(taskManager, this))
{
    setObjectName("preferencesTabs");
    // Its tab bar takes the focus itself: the tab widget around the bar would be
    // a second, nameless stop to screen readers.
    setFocusPolicy(Qt::NoFocus);
    // The order of these calls is the order of the tabs. The shortcuts pane is built inline and is
    // owned by this widget as its parent.
    addPane(general_, "general");
    addPane(keywords_, "keywords");
    addPane(sync_, "cloudsync");
    addPane(new PreferencesShortcutViewController(tm, this), "shortcuts");
    addPane(archive_, "archive");
    // "archive" is not in kTabTexts, so its label is set here, and awakeFromNib leaves it alone.
    setTabText(indexOfTab("archive"), tr("Archive"));
    awakeFromNib();
    // The connection is made after the tabs are added, so the first addTab, which makes tab 0
    // current, posts no title during construction.
    connect(this, &QTabWidget::currentChanged, this, &PreferencesViewController::tabViewDidSelectTabViewItem);
}

void PreferencesViewController::addPane(QWidget* pane, const QString& identifier)
{
    // The pane is drawn in the window's colour, which its texts are chosen for;
    // styles fill a tab's page with a colour of their own otherwise.
    pane->setAutoFillBackground(true);
    // The identifier is only the tab's first text; awakeFromNib replaces it for listed tabs.
    const int index = addTab(pane, identifier);
    // Tab data keeps the identifier apart from the shown label, which tabIdentifier reads back.
    tabBar()->setTabData(index, identifier);
}

void PreferencesViewController::awakeFromNib()
{
    for (int index = 0; index < count(); ++index) {
        if (const TabText* text = textsOfTab(tabIdentifier(index))) {
            setTabText(index, tr(text->label));
        }
    }
}

QString PreferencesViewController::titleForTab(const QString& identifier)
{
    const TabText* text = textsOfTab(identifier);
    // An unlisted tab gets "Preferences". For example, "keywords" gives "Keywords" and "archive"
    // gives "Preferences".
    return tr(text ? text->title : "Preferences");
}

QString PreferencesViewController::tabIdentifier(int index) const
{
    return tabBar()->tabData(index).toString();
}

int PreferencesViewController::indexOfTab(const QString& identifier) const
{
    for (int index = 0; index < count(); ++index) {
        if (tabIdentifier(index) == identifier) {
            return index;
        }
    }
    // -1 means no tab carries the identifier.
    return -1;
}

void PreferencesViewController::tabViewDidSelectTabViewItem(int index)
{
    // An index of -1, meaning no current tab, posts no title.
    if (index >= 0) {
        tm.n->post(tm.g.updatePreferencesWindowTitle, titleForTab(tabIdentifier(index)));
    }
}
