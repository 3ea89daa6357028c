#pragma once

#include "base/NotificationCenter.h"
#include "core/Copy.h"

#include <QList>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <optional>

class CopyListModel;
class HistoryTableCellDelegate;
class QLabel;
class QLineEdit;
class QListView;
class TaskManager;

// The content of the paste history: a search field above the list of copies,
// newest first: TaskManager's history, narrowed to the copies whose content
// holds the field's text in any letter case (copies without content always
// stay).
//
// Keys: Down or Return in the field goes into the list; in the list the arrow
// keys select a row; Return (or keypad Enter) puts the selected copy back on the
// clipboard and nudges its row; Space previews it; Delete deletes it; the Menu
// key and a right click offer Copy, Preview and Delete; Tab moves between the list and
// the field, and typing in the list goes on in the field; Escape closes the
// popup (the closeHistory notification). Each showing empties the field and
// opens the list with the newest copy selected; however the list is entered,
// the highlighted row is the selected one, the row Return and Space act on.
class PasteHistoryViewController : public QWidget {
    Q_OBJECT
public:
    explicit PasteHistoryViewController(TaskManager& tm, QWidget* parent = nullptr);
    ~PasteHistoryViewController() override;

    // Lists the history again, filtered by the field's text; no row stays selected.
    void refresh();
    // Puts the copy of the row back on the clipboard and nudges the row; a row
    // outside the list does nothing. Answers whether something was written.
    bool copyBack(int row);

    QListView* historyTableView;
    QLineEdit* historySearchField;
    // Says why the list is empty, while it is.
    QLabel* emptyLabel;
    TaskManager& tm;

    CopyRef chosenCopy() const { return _chosenCopy; }
    const QList<CopyRef>& filtered() const { return _filtered; }
    HistoryTableCellDelegate& cells() const { return *cells_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handles a key of the list or the field; answers whether it did.
    bool keyDown(QObject* watched, int key);
    // Highlights the row's copy and remembers it for Return and Space; a row
    // outside the list highlights none.
    void selectRow(int row);
    void forgetChoice();
    void enterList();
    void preview();
    // Deletes the selected copy from the store; the copy after it is selected.
    void deleteSelected();
    // Ctrl+P: pins the selected copy, or unpins it.
    void togglePinSelected();
    // Ctrl+Shift+P: the list shows pinned copies only, or every copy again.
    void setPinnedOnly(bool pinnedOnly);
    // The keys for pins, in the search field's placeholder and the list's
    // accessible description.
    void showKeyHint();
    // The menu of the selected row (Copy, Preview, Delete), at a point of the list.
    void showMenu(const QPoint& position);
    void nudge(int row);
    int selectedRow() const;

    CopyRef _chosenCopy;
    std::optional<QRect> _chosenRect; // in the list's content coordinates
    QList<CopyRef> _filtered;
    std::optional<int> _rowAfterDeletion;
    bool pinnedOnly_ = false;
    HistoryTableCellDelegate* cells_;
    CopyListModel* model_;
    QList<NotificationCenter::Token> observers_;
    // Copies that come and go in the history are listed once the events of the
    // moment are handled: a download of many copies lists them once.
    QTimer refreshSoon_;
};
