#pragma once

#include <QLabel>
#include <QWidget>

class QListWidget;
class QPushButton;
class QStackedWidget;
class QZAboutItem;
class QZAboutManager;
class SYFlatButton;
class TVNElidedLabel;
class Workspace;

// A label that reveals a detail on the first click, or on Space or Return
// when Tab has brought it the focus: "Version 2.0" becomes "Version 2.0 (100)".
class QZAboutTextField : public QLabel {
    Q_OBJECT
public:
    explicit QZAboutTextField(QWidget* parent = nullptr);

    QString detailedContent;
    bool showDetails() const { return showDetails_; }
    void setShowDetails(bool show);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void reveal();

    bool showDetails_ = false;
};

// One news row: the item's banner where the feed gives one, title, date and
// summary.
class QZAboutCellView : public QWidget {
    Q_OBJECT
public:
    QZAboutCellView(QZAboutManager& s, Workspace* ws, QWidget* parent = nullptr);

    void showItem(const QZAboutItem& item);
    // Shows the banner from its file in the cache, once that is there.
    void showBanner();
    // Opens the item's article (with the referral query) 0.75 s from now.
    void openItem(const QZAboutItem& item);

    // The title in at most two lines and the summary in at most three, each
    // elided when longer, so that every row keeps to its height.
    TVNElidedLabel* titleField;
    TVNElidedLabel* descriptionField;
    QLabel* dateField;
    QLabel* bannerView;
    // Where the item's banner is cached; empty for an item without one.
    QString bannerPath;

private:
    QZAboutManager& s;
    Workspace* ws;
};

// The about window's content: on the first tab the application's logo, name,
// version and copyright with three flat buttons (release notes, support and
// feedback, and the logo button that turns to the news); on the second tab the
// maker's news, one row per item, and a button back.
class QZAboutViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 140;
    static constexpr int deselectDelayMsecs = 500;

    QZAboutViewController(QZAboutManager& s, Workspace* ws, QWidget* parent = nullptr);

    // The logo button: to the news and back while there is news, else the home page.
    void qzAction();
    void appReleaseNotesAction();
    void appSupportAction();
    // A click on a news row: its article opens, the row is deselected soon after.
    void selectRow(int row);
    void reloadData();

    int selectedTabIndex = 0;
    QStackedWidget* aboutTabView;
    QListWidget* aboutTableView;
    QPushButton* closeButton;
    QLabel* appLogoImageView;
    QZAboutTextField* appVersion;
    QLabel* appDescription;
    QLabel* appCopyright;
    SYFlatButton* releaseNotesButton;
    SYFlatButton* feedbackButton;
    SYFlatButton* aboutButton;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setupViews();
    void styleButtons();
    void selectTab(int index);
    // The rows whose banner is the file at `path` show it.
    void showBanners(const QString& path);

    QZAboutManager& s;
    Workspace* ws;
};

// The about window that the program opens on request ("About Snapso").
class QZAboutWindowController : public QWidget {
    Q_OBJECT
public:
    QZAboutWindowController(QZAboutManager& s, Workspace* ws, QWidget* parent = nullptr);

    QZAboutViewController* contentViewController() const { return content; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QZAboutViewController* content;
};
