/*
 * Gives FocusedRowsListView its own accessibility tree. The constructor installs a factory once
 * per process; for these views it returns a list interface whose children are row interfaces, made
 * on first request per row index, registered with QAccessible and cached. A row reports itself
 * selected, focused or hidden from the view's state at the moment it is asked.
 */
#include "windows/ListAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

namespace {
// A row to screen readers, read by its text, that has the focus only while the
// list has it.
class RowAccessibility : public QAccessibleInterface {
public:
    RowAccessibility(QAbstractItemView* view, int row) : view_(view), row_(row) {}

    // A cached row can outlive its data: after rows are removed its index may pass the end, and it
    // then reports itself invalid.
    bool isValid() const override { return view_ && view_->model() && row_ < view_->model()->rowCount(); }
    // No QObject stands behind a row.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    // The parent is the view's interface, which the factory below supplies.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override
    {
        // Only the name is given: the accessible text, or the display text when that is empty.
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
        // visualRect is in viewport coordinates; accessibility wants screen coordinates.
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
        const QModelIndex index = view_->model()->index(row_, 0);
        // In a list without selection the current row counts as selected; otherwise the selection
        // model decides, and no model means not selected.
        state.selected = view_->selectionMode() == QAbstractItemView::NoSelection
                             ? current
                             : view_->selectionModel() && view_->selectionModel()->isSelected(index);
        // The current row is reported focused only while the view itself holds the focus.
        state.focused = current && view_->hasFocus();
        // A row scrolled out of the viewport is reported invisible.
        state.invisible = !view_->viewport()->rect().intersects(view_->visualRect(view_->model()->index(row_, 0)));
        return state;
    }

private:
    QPointer<QAbstractItemView> view_;
    int row_;
};

// The list to screen readers, with rows of its own (see above). A row's
// interface stands for a position in the list and reads the row there now.
class ListAccessibility : public QAccessibleWidget {
public:
    explicit ListAccessibility(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~ListAccessibility() override
    {
        // Row interfaces are held in QAccessible's registry by id, so they are deleted here with
        // the list's interface.
        for (const QAccessible::Id id : std::as_const(rows_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }

    // Without a model the list has no rows.
    int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        auto found = rows_.constFind(index);
        if (found == rows_.constEnd()) {
            // Made on first request and reused by index, so the same position always yields the
            // same interface; the cache is mutable because child() is const.
            found = rows_.insert(index, QAccessible::registerAccessibleInterface(new RowAccessibility(view(), index)));
        }
        return QAccessible::accessibleInterface(*found);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Searches only the rows made so far; a row never requested gives -1.
        for (auto row = rows_.cbegin(); row != rows_.cend(); ++row) {
            if (QAccessible::accessibleInterface(row.value()) == child) {
                return row.key();
            }
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Converts the screen point to viewport coordinates before the hit test.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        // Matches the rows' focused state: no focus child while the view lacks focus.
        return view()->hasFocus() && view()->currentIndex().isValid() ? child(view()->currentIndex().row()) : nullptr;
    }

private:
    mutable QHash<int, QAccessible::Id> rows_;
};

QAccessibleInterface* listAccessibility(const QString&, QObject* object)
{
    // The class name is ignored; the cast alone decides whether this factory answers.
    auto* view = qobject_cast<FocusedRowsListView*>(object);
    return view ? new ListAccessibility(view) : nullptr;
}
} // namespace

FocusedRowsListView::FocusedRowsListView(QWidget* parent) : QListView(parent)
{
    // A function-local static runs its initializer once, so the factory is installed once however
    // many views are built.
    static const bool installed = (QAccessible::installFactory(listAccessibility), true);
    Q_UNUSED(installed);
}
