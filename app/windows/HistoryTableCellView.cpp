/*
 * Gives each paste-history row a highlight flag and the painting for it. A cell computes its flag
 * when configured, by asking a predicate the delegate supplies whether the copy's digest is the
 * chosen one. It then listens on q1 for updateHistoryTableCell and, on q0, flips its flag only if
 * the predicate's answer differs from it, emitting changed for a repaint. The delegate builds
 * these cells, reads their flag when it paints, and shifts the one nudged row left before drawing
 * a faint border.
 */
#include "windows/HistoryTableCellView.h"

#include "store/TaskManager.h"

#include <QPainter>
#include <QPointer>

// ---- HistoryTableCellView

HistoryTableCellView::HistoryTableCellView(TaskManager& taskManager, std::function<bool(const QString&)> chosen,
                                           QObject* parent)
    : CopyTableCellView(taskManager, parent), chosen_(std::move(chosen))
{
}

HistoryTableCellView::~HistoryTableCellView()
{
    // Removing the observer stops deliveries to a destroyed cell.
    if (_ob) {
        tm.n->removeObserver(*_ob);
    }
}

void HistoryTableCellView::configure(const CopyRef& copy)
{
    // A null copy leaves the cell showing what it showed before.
    if (!copy) {
        return;
    }
    CopyTableCellView::configure(copy);
    isHighlighted = chosen_(copy->md5);
    // A reconfigured cell keeps only the observer made for its current copy.
    if (_ob) {
        tm.n->removeObserver(*_ob);
    }
    // Delivered on q1; the colours change on the main queue.
    QPointer<HistoryTableCellView> cell(this);
    OperationQueue* main = &tm.q0;
    _ob = tm.n->addObserver(
        tm.g.updateHistoryTableCell,
        [cell, main](const Notification& note) {
            // Only string objects count; the string itself is not read, since highlight asks the
            // predicate again.
            if (note.object.typeId() != QMetaType::QString) {
                return;
            }
            main->addOperation([cell] {
                if (cell) {
                    cell->highlight();
                }
            });
        },
        &tm.q1, this);
}

void HistoryTableCellView::highlight()
{
    // q1 may hand on the notifications of two quick selections in either order:
    // the cell follows the selection as it is now, not the digest it was told.
    if (!md5 || chosen_(*md5) == isHighlighted) {
        // Flips only when the answer differs, so duplicate notifications emit nothing.
        return;
    }
    isHighlighted = !isHighlighted;
    emit changed(copy().get(), Change::Row);
}

// ---- HistoryTableCellDelegate

HistoryTableCellDelegate::HistoryTableCellDelegate(TaskManager& taskManager, QObject* parent)
    : CopyTableCellDelegate(taskManager, parent)
{
}

CopyTableCellView* HistoryTableCellDelegate::makeCell()
{
    // The predicate reads chosenDigest each time it is called; while it is empty it equals no
    // digest, and no cell highlights.
    return new HistoryTableCellView(
        tm, [this](const QString& digest) { return chosenDigest == digest; }, this);
}

bool HistoryTableCellDelegate::isHighlighted(const QModelIndex&, const CopyTableCellView& cell,
                                             const QAbstractItemView*) const
{
    // The cast holds because makeCell creates only HistoryTableCellView cells.
    return static_cast<const HistoryTableCellView&>(cell).isHighlighted;
}

void HistoryTableCellDelegate::setNudge(int row, int offset)
{
    // Row -1, the default, matches no row, so nothing is shifted.
    nudgedRow_ = row;
    nudgeOffset_ = offset;
}

void HistoryTableCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    // A copy, so the option shared with other rows is not shifted; an offset of 12 draws that row
    // 12 pixels to the left.
    QStyleOptionViewItem row = option;
    if (index.row() == nudgedRow_) {
        row.rect.translate(-nudgeOffset_, 0);
    }
    CopyTableCellDelegate::paint(painter, row, index);
    painter->save();
    painter->setPen(QPen(QColor::fromRgbF(0.35f, 0.35f, 0.35f, 0.15f), 0.25));
    // The inset of 0.125 is half the 0.25 pen width, so the stroke stays inside the row's
    // rectangle.
    painter->drawRect(QRectF(row.rect).adjusted(0.125, 0.125, -0.125, -0.125));
    painter->restore();
}
