#pragma once

#include "store/TaskManager.h"
#include "windows/CopyTableCellView.h"

#include "windows/ListAccessibility.h"

#include <QPersistentModelIndex>

// Rows of the list: `length` rows from `location`.
struct IndexRange {
    int location = 0;
    int length = 0;
};

// The one-column list of the main window. Rows are painted by the cell delegate;
// the view reports what the user does with them: a press on a row, a click on
// one of its two actions, the context menu, and the keys. Rows are never
// selected; the current row, moved with the arrow keys, is the one the keys act
// on and is shown highlighted. Without rows the view shows a short message.
class CopyTableView : public FocusedRowsListView {
    Q_OBJECT
public:
    explicit CopyTableView(CopyTableCellDelegate& cells, QWidget* parent = nullptr);

    // The rows on screen, wholly or in part; length 0 when there are none.
    IndexRange visibleRows() const;
    // How far the content is scrolled: content coordinates minus viewport coordinates.
    QPoint scrollOffset() const { return {horizontalOffset(), verticalOffset()}; }
    // What the view says while it has no rows.
    QString emptyText() const { return emptyText_; }
    void setEmptyText(const QString& text);

    CopyTableCellDelegate& cells;

signals:
    // The left button went down on a row's content: the row the next action is for.
    void rowPressed(int row);
    void rowActionTriggered(int row, CopyTableCellDelegate::RowPart edge);
    // Delete, Return and Space on the current row.
    void deleteRequested(int row);
    // Ctrl+P on the current row.
    void pinRequested(int row);
    void copyRequested(int row);
    void previewRequested(int row);
    // Up on the first row: the user leaves the list upwards.
    void leftAtTop();
    // Text typed while the list has the focus; it belongs in the search field.
    void textTyped(const QString& text);
    // The context menu was asked for at this viewport position.
    void menuRequested(const QPoint& position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyboardSearch(const QString& text) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CopyTableCellDelegate::RowPart partAt(const QModelIndex& row, const QPoint& position) const;
    void updateRow(const QModelIndex& row);
    void updateRowOf(const Copy* copy, CopyTableCellView::Change change);

    QString emptyText_;
    QPersistentModelIndex pressedRow_;
    CopyTableCellDelegate::RowPart pressedPart_ = CopyTableCellDelegate::RowPart::None;
};
