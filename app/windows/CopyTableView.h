#pragma once

#include "store/TaskManager.h"
#include "windows/CopyTableCellView.h"

#include <QListView>
#include <QPersistentModelIndex>

// The one-column list of the main window. Rows are painted by the cell delegate;
// the view reports what the user does with them: a press on a row, a click on
// one of its two actions, the context menu, and the Delete key. Rows are never
// selected.
class CopyTableView : public QListView {
    Q_OBJECT
public:
    explicit CopyTableView(CopyTableCellDelegate& cells, QWidget* parent = nullptr);

    // The rows on screen, wholly or in part; length 0 when there are none.
    IndexRange visibleRows() const;
    // How far the content is scrolled: content coordinates minus viewport coordinates.
    QPoint scrollOffset() const { return {horizontalOffset(), verticalOffset()}; }

    CopyTableCellDelegate& cells;

signals:
    // The left button went down on a row's content: the row the next action is for.
    void rowPressed(int row);
    void rowActionTriggered(int row, CopyTableCellDelegate::RowPart edge);
    void deleteRequested(int row);
    // The context menu was asked for at this viewport position.
    void menuRequested(const QPoint& position);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CopyTableCellDelegate::RowPart partAt(const QModelIndex& row, const QPoint& position) const;
    void updateRow(const QModelIndex& row);

    QPersistentModelIndex pressedRow_;
    CopyTableCellDelegate::RowPart pressedPart_ = CopyTableCellDelegate::RowPart::None;
};
