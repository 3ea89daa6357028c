/*
 * Runs the main list on top of the cell delegate. A press and its release are paired to tell a
 * click on a row's content, which goes to that row's cell, from a click on one of its actions,
 * which is signalled with the part. Pointer moves and leaving the viewport update the delegate's
 * action row and repaint the rows concerned. Each paint first frees the cells of rows no longer on
 * screen, then hands the delegate the exposed region for the length of the base paint. Keys become
 * signals, and insertions and removals keep a sensible current row.
 */
#include "windows/CopyTableView.h"

#include "windows/CopyListModel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>

using RowPart = CopyTableCellDelegate::RowPart;

CopyTableView::CopyTableView(CopyTableCellDelegate& delegate, QWidget* parent)
    : FocusedRowsListView(parent), cells(delegate)
{
    setItemDelegate(&cells);
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, move events would arrive only with a button held, and the row actions
    // would not follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // A cell that changes repaints its own row; rows changed by answers that
    // arrive together are painted in one go.
    connect(&cells, &CopyTableCellDelegate::cellChanged, this, &CopyTableView::updateRowOf);
    // Rows move under a still pointer while scrolling: the actions show again once it moves.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { cells.hideRowActions(); });
}

IndexRange CopyTableView::visibleRows() const
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0 || viewport()->height() <= 0) {
        return {};
    }
    // The top and bottom pixel rows are probed just inside the left edge; an invalid bottom index
    // means the rows end above it. Example: 40 px rows in a 100 px viewport, not scrolled: rows 0
    // to 2, length 3.
    const QModelIndex first = indexAt(QPoint(1, 0));
    const QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
    const int from = first.isValid() ? first.row() : 0;
    const int to = last.isValid() ? last.row() : rows - 1;
    return {from, qMax(0, to - from + 1)};
}

RowPart CopyTableView::partAt(const QModelIndex& row, const QPoint& position) const
{
    return row.isValid() ? cells.partAt(row, visualRect(row), position, font()) : RowPart::None;
}

void CopyTableView::updateRow(const QModelIndex& row)
{
    if (row.isValid()) {
        viewport()->update(visualRect(row));
    }
}

void CopyTableView::updateRowOf(const Copy* copy, CopyTableCellView::Change change)
{
    // Only rows on screen are searched, and the first match ends the search; a copy with no
    // visible row repaints nothing.
    const IndexRange shown = visibleRows();
    for (int row = shown.location; row < shown.location + shown.length; ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (index.data(CopyListModel::CopyRole).value<CopyRef>().get() == copy) {
            if (change == CopyTableCellView::Change::DetailLine) {
                // A date that moved on repaints only the length and date line, not the whole row.
                viewport()->update(cells.detailLineRect(visualRect(index), font()));
            } else {
                updateRow(index);
            }
            return;
        }
    }
}

void CopyTableView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex row = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        // The press remembers its row and part, so the release can tell whether it ends the same
        // gesture.
        pressedRow_ = row;
        pressedPart_ = partAt(row, event->position().toPoint());
        if (pressedPart_ == RowPart::Content) {
            emit rowPressed(row.row());
        }
    }
    QListView::mousePressEvent(event);
}

void CopyTableView::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex row = indexAt(event->position().toPoint());
    const RowPart part = partAt(row, event->position().toPoint());
    // A click needs the left button released on the same row and the same part it went down on; a
    // drag from content onto an action does nothing.
    const bool click = event->button() == Qt::LeftButton && row.isValid() && row == pressedRow_ && part == pressedPart_;
    pressedRow_ = QPersistentModelIndex();
    pressedPart_ = RowPart::None;
    QListView::mouseReleaseEvent(event);
    if (!click) {
        return;
    }
    if (part == RowPart::Content) {
        if (const CopyRef copy = row.data(CopyListModel::CopyRole).value<CopyRef>()) {
            // cellForCopy configures a free cell if the copy has none, so the digest is always at
            // hand.
            cells.cellForCopy(copy)->clicked();
        }
    } else {
        emit rowActionTriggered(row.row(), part);
    }
}

void CopyTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    // Taken before setPointer, so the row that loses its actions is repainted as well as the new
    // one.
    const QModelIndex before = cells.actionRow();
    const QModelIndex row = indexAt(position);
    cells.setPointer(row, position);
    updateRow(before);
    updateRow(row);
    QListView::mouseMoveEvent(event);
}

bool CopyTableView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        cells.hideRowActions();
        viewport()->update();
    }
    return QListView::viewportEvent(event);
}

void CopyTableView::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard: the menu is for the current row.
        const QModelIndex row = currentIndex();
        if (row.isValid()) {
            // From the keyboard, the menu opens at the centre of the current row; without a
            // current row no menu opens.
            emit menuRequested(visualRect(row).center());
        }
        return;
    }
    emit menuRequested(event->pos());
}

void CopyTableView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex row = currentIndex();
    // Only Ctrl alone counts, so Ctrl+Shift+P goes on to the base class.
    if (row.isValid() && event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_P) {
        emit pinRequested(row.row());
        return;
    }
    if (row.isValid() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Delete:
            emit deleteRequested(row.row());
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit copyRequested(row.row());
            return;
        case Qt::Key_Space:
            emit previewRequested(row.row());
            return;
        case Qt::Key_Up:
            // Up on row 0 is not passed on, so the current row stays where it is.
            if (row.row() == 0) {
                emit leftAtTop();
                return;
            }
            break;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

void CopyTableView::keyboardSearch(const QString& text)
{
    // Typing searches the copies, never jumps to a row by its first letters.
    emit textTyped(text);
}

void CopyTableView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    // Until the user moves in the list, the current row is the newest copy.
    if (start == 0 && !hasFocus() && currentIndex().row() == end + 1) {
        setCurrentIndex(model()->index(0, 0, parent));
    }
}

void CopyTableView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // The current row goes: the next copy becomes current, or the one before it
    // when the last rows go.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() >= start && current.row() <= end) {
        // Runs before the base class, while the rows still exist. Example, 10 rows: removing 3..4
        // with 4 current gives 5; removing 8..9 gives 7; removing 0..9 gives -1, and the current
        // row is left alone.
        const int next = end + 1 < model()->rowCount(parent) ? end + 1 : start - 1;
        if (next >= 0) {
            setCurrentIndex(model()->index(next, 0, parent));
        }
    }
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void CopyTableView::setEmptyText(const QString& text)
{
    if (emptyText_ != text) {
        emptyText_ = text;
        viewport()->update();
    }
}

void CopyTableView::paintEvent(QPaintEvent* event)
{
    // Only the rows on screen keep a cell, and with it their digest subscription.
    const IndexRange shown = visibleRows();
    QSet<const Copy*> copies;
    for (int row = shown.location; row < shown.location + shown.length; ++row) {
        // An empty model gives an empty set, and all cells are freed.
        copies.insert(model()->index(row, 0).data(CopyListModel::CopyRole).value<CopyRef>().get());
    }
    cells.keepCellsFor(copies);
    cells.setExposedArea(event->region());
    QListView::paintEvent(event);
    // Reset to the empty region, which the delegate reads as the whole view, so later paints are
    // not clipped.
    cells.setExposedArea({});
    if (model()->rowCount() == 0 && !emptyText_.isEmpty()) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        // The message is drawn over the empty viewport, 24 px in from each edge.
        painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
    }
}
