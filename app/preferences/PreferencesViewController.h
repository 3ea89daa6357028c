#pragma once

#include <QTabWidget>

class PreferencesArchiveViewController;
class PreferencesGeneralViewController;
class PreferencesKeywordsViewController;
class PreferencesSyncViewController;
class TaskManager;

// The panes of the preferences window, one tab each, known by an identifier
// ("general", "shortcuts", ...). Selecting a tab asks the window for that tab's
// title.
class PreferencesViewController : public QTabWidget {
    Q_OBJECT
public:
    explicit PreferencesViewController(TaskManager& tm, QWidget* parent = nullptr);

    // The window title while the tab with this identifier is selected.
    static QString titleForTab(const QString& identifier);
    QString tabIdentifier(int index) const;
    int indexOfTab(const QString& identifier) const;

    PreferencesGeneralViewController* general() const { return general_; }
    PreferencesKeywordsViewController* keywords() const { return keywords_; }
    PreferencesSyncViewController* sync() const { return sync_; }
    PreferencesArchiveViewController* archive() const { return archive_; }

private:
    void addPane(QWidget* pane, const QString& identifier);
    void awakeFromNib();
    void tabViewDidSelectTabViewItem(int index);

    TaskManager& tm;
    PreferencesGeneralViewController* general_;
    PreferencesKeywordsViewController* keywords_;
    PreferencesSyncViewController* sync_;
    PreferencesArchiveViewController* archive_;
};
