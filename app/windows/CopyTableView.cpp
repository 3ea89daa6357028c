#include "windows/CopyTableView.h"

#include "windows/CopyListModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSet>

using RowPart = CopyTableCellDelegate::RowPart;

namespace {
// A row to screen readers, read by its text. It has the focus only while the
// list has it: the current row is also the one the search field's keys act on,
// and Qt's own rows would claim the focus away from the field.
class CopyRowAccessibility : public QAccessibleInterface {
public:
    CopyRowAccessibility(CopyTableView* view, int row) : view_(view), row_(row) {}

    bool isValid() const override { return view_ && view_->model() && row_ < view_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || !isValid()) {
            return {};
        }
        const QModelIndex index = view_->model()->index(row_, 0);
        const QString text = index.data(Qt::AccessibleTextRole).toString();
        return text.isEmpty() ? index.data(Qt::DisplayRole).toString() : text;
    }

    QRect rect() const override
    {
        if (!isValid()) {
            return {};
        }
        const QRect row = view_->visualRect(view_->model()->index(row_, 0));
        return QRect(view_->viewport()->mapToGlobal(row.topLeft()), row.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = view_->currentIndex().row() == row_;
        state.focusable = true;
        state.selectable = true;
        state.selected = current;
        state.focused = current && view_->hasFocus();
        state.invisible = !view_->viewport()->rect().intersects(view_->visualRect(view_->model()->index(row_, 0)));
        return state;
    }

private:
    QPointer<CopyTableView> view_;
    int row_;
};

// The list to screen readers, with rows of its own (see above). A row's
// interface stands for a position in the list and reads the row there now.
class CopyListAccessibility : public QAccessibleWidget {
public:
    explicit CopyListAccessibility(CopyTableView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~CopyListAccessibility() override
    {
        for (const QAccessible::Id id : std::as_const(rows_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    CopyTableView* view() const { return static_cast<CopyTableView*>(widget()); }

    int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        auto found = rows_.constFind(index);
        if (found == rows_.constEnd()) {
            found =
                rows_.insert(index, QAccessible::registerAccessibleInterface(new CopyRowAccessibility(view(), index)));
        }
        return QAccessible::accessibleInterface(*found);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto row = rows_.cbegin(); row != rows_.cend(); ++row) {
            if (QAccessible::accessibleInterface(row.value()) == child) {
                return row.key();
            }
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        return view()->hasFocus() && view()->currentIndex().isValid() ? child(view()->currentIndex().row()) : nullptr;
    }

private:
    mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* copyListAccessibility(const QString& className, QObject* object)
{
    if (className == QLatin1String("CopyTableView") && object && object->isWidgetType()) {
        return new CopyListAccessibility(static_cast<CopyTableView*>(object));
    }
    return nullptr;
}
} // namespace

CopyTableView::CopyTableView(CopyTableCellDelegate& delegate, QWidget* parent) : QListView(parent), cells(delegate)
{
    static const bool accessible = (QAccessible::installFactory(copyListAccessibility), true);
    Q_UNUSED(accessible);
    setItemDelegate(&cells);
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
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
    const IndexRange shown = visibleRows();
    for (int row = shown.location; row < shown.location + shown.length; ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (index.data(CopyListModel::CopyRole).value<CopyRef>().get() == copy) {
            if (change == CopyTableCellView::Change::DetailLine) {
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
    const bool click = event->button() == Qt::LeftButton && row.isValid() && row == pressedRow_ && part == pressedPart_;
    pressedRow_ = QPersistentModelIndex();
    pressedPart_ = RowPart::None;
    QListView::mouseReleaseEvent(event);
    if (!click) {
        return;
    }
    if (part == RowPart::Content) {
        if (const CopyRef copy = row.data(CopyListModel::CopyRole).value<CopyRef>()) {
            cells.cellForCopy(copy)->clicked();
        }
    } else {
        emit rowActionTriggered(row.row(), part);
    }
}

void CopyTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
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
            emit menuRequested(visualRect(row).center());
        }
        return;
    }
    emit menuRequested(event->pos());
}

void CopyTableView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex row = currentIndex();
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
        copies.insert(model()->index(row, 0).data(CopyListModel::CopyRole).value<CopyRef>().get());
    }
    cells.keepCellsFor(copies);
    cells.setExposedArea(event->region());
    QListView::paintEvent(event);
    cells.setExposedArea({});
    if (model()->rowCount() == 0 && !emptyText_.isEmpty()) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
    }
}
