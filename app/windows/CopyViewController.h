#pragma once

#include "base/NotificationCenter.h"
#include "core/Copy.h"
#include "platform/SharingService.h"
#include "windows/CopyTableCellView.h"
#include "windows/CopyTableView.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class CopyListModel;
class QAbstractItemModel;
class QLineEdit;
class TaskManager;

// The content of the main window: a search field above the one-column list of
// copies, newest first. The field takes search words separated by commas; a copy
// stays listed while its content holds every word, in any letter case. Each row
// offers preview (a click), copy back and delete (its two row actions, the
// context menu and the Delete key) and sharing (the context menu).
//
// From the keyboard: the field has the focus when the window opens and takes
// what is typed; Down moves into the list, onto the current row (at first the
// newest copy); Return copies the current row back and hides the window, Space
// previews it, Delete deletes it. Escape empties the field, or hides the window
// when the field is empty.
//
// The list shows TaskManager's history, or the search result while a search is
// active; shownRows() is what it shows. It follows the history's changes and the
// table notifications, and posts the window title and preview notifications; the
// "rect" of a previewCopy notification is the row's rectangle in this widget's
// coordinates. The dates of the rows on screen are brought up to date at the
// first 10-second beat at which one of them reads otherwise.
class CopyViewController : public QWidget {
    Q_OBJECT
public:
    explicit CopyViewController(TaskManager& tm, QWidget* parent = nullptr);
    ~CopyViewController() override;

    // The actions of the context menu and the row actions, for the chosen copy.
    void goPreview();
    // Answers whether something went on the clipboard.
    bool goCopy();
    void goShare(const SharingServiceRef& service);
    void goDelete();
    // Pins the chosen copy, or unpins it when it is pinned.
    void goTogglePin();

    // The rows as the list shows them, in order.
    const QAbstractItemModel& shownRows() const;
    // When the dates of the rows on screen are next brought up to date (seconds
    // since 1970); none while no date on screen will change.
    std::optional<qint64> nextDateRefresh() const { return nextDateRefresh_; }
    // The date beat's work: the rows on screen whose date text changed since the
    // last beat are told so, and the timer is set for the next change.
    void refreshDates();

    TaskManager& tm;
    QLineEdit* copyTokenField;
    CopyTableView* copyTableView;
    // The services the share submenu offers for an item.
    std::function<QList<SharingServiceRef>(const SharingItem&)> sharingServices =
        &SharingService::sharingServicesForItem;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Table notifications and the history's changes.
    void checkTable();
    void resetTable();
    void reloadTable();
    void scrollToTop();

    void scheduleDateRefresh();
    void leftMouseClicked(const QVariant& object);

    // The search field.
    void controlTextDidBeginEditing();
    void controlTextDidEndEditing();
    void commitTokens();
    void tokenIntake(const QString& token);
    void forwardSearch();
    QStringList fieldTokens();
    void readTokens();
    void tokenRemovalSearch();
    void search(const QStringList& query);
    void endSearch();
    void rebuildLives();
    // The rows follow the history after a capture: at once, or at the end of the
    // pause that the last time began when that was less than a pause ago.
    void followHistory();
    void rowsChanged(const QList<CopyRef>& rows);

    // The keys.
    void enterList();
    void escape();
    void copyAndHide(int row);

    const QList<CopyRef>& rowSource() const;
    void chooseCopy(int row);
    QRect rowRect(int row) const;
    void rowActionTriggered(int row, CopyTableCellDelegate::RowPart edge);
    void rightMouseUp(const QPoint& position);
    std::optional<SharingItem> shareItem(const CopyRef& copy) const;
    void hideRowActions();

    CopyRef _chosenCopy;
    std::optional<QRect> _chosenRect; // in the list's content coordinates
    bool _isSearching = false;
    bool _isDeleting = false;
    bool _isBackwardSearching = false;
    QList<CopyRef> _filtered;
    QStringList _tokens;
    QStringList _searched;
    // Words of the field that count as tokens: those followed by a comma, and the
    // last one once typing has paused on it or Return was pressed.
    QSet<QString> committedTokens_;
    QTimer tokenTimer_;
    QTimer followSoon_;
    QTimer followPause_;
    bool historyMovedInPause_ = false;
    IndexRange visibleRows_; // measured while the list shows and is not searching
    QTimer dateTimer_;       // single shot, for the beat of the next date change on screen
    std::optional<qint64> nextDateRefresh_;
    std::optional<qint64> datesRefreshedAt_;
    CopyTableCellDelegate* cells_;
    CopyListModel* model_;
    QList<NotificationCenter::Token> observers_;
};
