#pragma once

#include "core/Copy.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class TaskManager;
class Variables;

// The archive pane: every stored copy month by month, apart from the two newest
// months. A pop-up chooses the month, comma-separated search terms narrow it, and
// a row can be copied back; any number of rows can be deleted. Right-click or the
// Menu key opens the rows' menu; Ctrl+C and Delete work in the list too.
class PreferencesArchiveViewController : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesArchiveViewController(TaskManager& tm, QWidget* parent = nullptr);
    ~PreferencesArchiveViewController() override;

    // Offers the months the store holds copies of, newest first, without the
    // two newest months. The month chosen last stays chosen while it is offered.
    void menuNeedsUpdate();
    void chooseByMonth(const QAction* item);
    // The chosen month again, or the newest offered month.
    void chooseInitialMonth();
    // Ends a search: the terms are the field's text, split at commas, without
    // blanks, lower-cased; an empty term is no term.
    void controlTextDidEndEditing();
    // The field was emptied (its clear button or Escape): the whole month shows.
    void searchFieldDidEndSearching();
    // A right click (or the Menu key) on a row: the row joins the selection and
    // the menu of what can be done with the selection pops up. Answers the menu,
    // or nothing when no row is selected.
    QMenu* rightMouseUp(int row, const QPoint& globalPosition);
    void copySelected();
    void deleteSelected();

    static QStringList searchTerms(const QString& text);
    // Creation time with the date in the locale's abbreviated long form and the
    // time with seconds ("Mar 4, 2024, 14:05:09" in the form the locale writes it).
    static QString dateText(qint64 created);

    QList<int> selected;     // the table's selected rows, ascending
    QList<CopyRef> archives; // the rows shown
    QStringList keywords;    // the search terms in force
    std::optional<QString> selectedMonthTitle;

    QLabel* archiveStatusField;
    QLineEdit* archiveSearchField;
    QPushButton* archiveMonthPopupButton;
    QMenu* archiveMonthMenu;
    QTableView* archiveTableView;
    QAction* copyAction;
    QAction* deleteAction;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TableModel;
    // archives = the copies of the chosen month that hold every term, in the
    // order of the date column.
    void reloadMonth();
    void sortDescriptorsDidChange(int column, Qt::SortOrder order);
    // Takes the rows marked as leaving out of `archives`.
    void removeRows(const QList<bool>& leaving);
    void tableViewSelectionDidChange();

    TaskManager& tm;
    const Variables& g;
    TableModel* model_;
    Qt::SortOrder order_ = Qt::DescendingOrder;
};
