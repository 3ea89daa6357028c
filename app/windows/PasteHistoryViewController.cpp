/*
 * Keeps a filtered snapshot of TaskManager's history in _filtered and loads it into a
 * CopyListModel that the list view shows. It tracks the one highlighted copy from the view's
 * selection: the copy, its rect and the delegate's chosenDigest. History changes arrive as model
 * signals or the reloadCopyTable notification and lead to refresh. refresh rebuilds _filtered from
 * the search text and the pinned-only flag, drops the choice and, after a deletion or an unpin,
 * selects the row that took the removed copy's place. Keys reach keyDown through an event filter
 * on both the field and the list. The actions they trigger reach the rest of the program through
 * TaskManager calls and posted notifications, and hold row indexes only until the next refresh.
 */
#include "windows/PasteHistoryViewController.h"

#include "store/TaskManager.h"
#include "windows/CopyListModel.h"
#include "windows/CopySearch.h"
#include "windows/HistoryTableCellView.h"
#include "windows/ListAccessibility.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The nudge moves a row by this part of its width, for this long.
constexpr int nudgeFraction = 33;
constexpr int nudgeMsecs = 150;
} // namespace

PasteHistoryViewController::PasteHistoryViewController(TaskManager& taskManager, QWidget* parent)
    : QWidget(parent), historyTableView(new FocusedRowsListView(this)), historySearchField(new QLineEdit(this)),
      emptyLabel(new QLabel(this)), tm(taskManager), cells_(new HistoryTableCellDelegate(taskManager, this)),
      model_(new CopyListModel([](const QList<CopyRef>&) {}, this))
{
    setObjectName("PasteHistoryViewController");
    historySearchField->setObjectName("historySearchField");
    historySearchField->setAccessibleName(tr("Search"));
    historySearchField->setClearButtonEnabled(true);
    historyTableView->setObjectName("historyTableView");
    // pinnedOnly_ is still false here, so the field starts with the hint for every copy.
    showKeyHint();
    historyTableView->setAccessibleName(tr("Paste history"));
    historyTableView->setItemDelegate(cells_);
    model_->showPinsOf(tm.history());
    historyTableView->setModel(model_);
    // With single selection, selectedRow's first selected row is the only one.
    historyTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    historyTableView->setUniformItemSizes(true);
    historyTableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    historyTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    historyTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    historyTableView->setFrameShape(QFrame::NoFrame);
    historyTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click selects the row under it first, so the menu's actions, which read selectedRow,
    // act on the clicked copy; a click below the last row (row -1) opens no menu.
    connect(historyTableView, &QListView::customContextMenuRequested, this, [this](const QPoint& position) {
        const int row = historyTableView->indexAt(position).row();
        if (row >= 0) {
            historyTableView->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                                                QItemSelectionModel::ClearAndSelect);
            showMenu(position);
        }
    });
    // Each reload resets the model, and the delegate then reconfigures its cells for the new rows.
    connect(model_, &CopyListModel::modelReset, cells_, &CopyTableCellDelegate::reconfigureCells);
    connect(cells_, &CopyTableCellDelegate::cellChanged, historyTableView->viewport(),
            [this] { historyTableView->viewport()->update(); });
    // The highlight is the selection: a row the view makes current without
    // selecting it (as it does when it takes the focus) stays unhighlighted.
    connect(historyTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectRow(selectedRow()); });

    emptyLabel->setObjectName("emptyLabel");
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setWordWrap(true);
    emptyLabel->setContentsMargins(12, 12, 12, 12);
    emptyLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The outer layout has no margins, so the field gets its own inner layout to keep a 6-pixel
    // border while the list runs to the edges.
    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(6, 6, 6, 6);
    fieldRow->addWidget(historySearchField);
    layout->addLayout(fieldRow);
    layout->addWidget(emptyLabel);
    // Stretch 1 gives the list all the height the field and the label leave.
    layout->addWidget(historyTableView, 1);
    // Focus given to this widget goes to the list, where the arrow keys and Return work.
    setFocusProxy(historyTableView);

    // The token is kept so the destructor can remove the observer; this notification refreshes at
    // once, without the timer.
    observers_.append(tm.n->addObserver(
        tm.g.reloadCopyTable, [this](const Notification&) { refresh(); }, &tm.q0, this));
    // A single-shot timer of zero interval fires once the current events are handled, and start()
    // on a pending timer only restarts it, so many signals in one pass give one refresh.
    refreshSoon_.setSingleShot(true);
    refreshSoon_.setInterval(0);
    connect(&refreshSoon_, &QTimer::timeout, this, &PasteHistoryViewController::refresh);
    const CopyHistory& history = tm.history();
    const auto refreshSoon = [this] { refreshSoon_.start(); };
    connect(&history, &CopyHistory::rowsInserted, this, refreshSoon);
    connect(&history, &CopyHistory::rowsRemoved, this, refreshSoon);
    connect(&history, &CopyHistory::modelReset, this, refreshSoon);
    // Unpinned copies leave the list of pinned copies only.
    connect(&history, &CopyHistory::pinsChanged, this, [this, refreshSoon] {
        if (pinnedOnly_) {
            refreshSoon();
        }
    });
    // Scrolling moves the rows away from the rect a preview was placed beside, so any text preview
    // is closed.
    connect(historyTableView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { tm.n->post(tm.g.closeHistoryTextPreview); });
    // Every edit of the field refilters at once.
    connect(historySearchField, &QLineEdit::textChanged, this, &PasteHistoryViewController::refresh);
    historySearchField->installEventFilter(this);
    historyTableView->installEventFilter(this);
}

PasteHistoryViewController::~PasteHistoryViewController()
{
    // The filters and observers taken in the constructor are given back before the widgets go.
    historySearchField->removeEventFilter(this);
    historyTableView->removeEventFilter(this);
    for (NotificationCenter::Token token : std::as_const(observers_)) {
        tm.n->removeObserver(token);
    }
}

void PasteHistoryViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each opening starts afresh: no search nor pinned-only list left from the
    // last one hides the copy just made, and the newest copy is the one Return
    // puts back.
    pinnedOnly_ = false;
    showKeyHint();
    if (historySearchField->text().isEmpty()) {
        // With an empty field, clear() would emit no textChanged, so refresh is called directly.
        refresh();
    } else {
        historySearchField->clear(); // which lists the copies again
    }
    // refresh left no row selected, so enterList selects the newest copy.
    enterList();
}

void PasteHistoryViewController::refresh()
{
    const QString text = historySearchField->text();
    // This call covers any refresh the timer still holds.
    refreshSoon_.stop();
    const CopyHistory& history = tm.history();
    // No filter: the whole list is taken as it is.
    if (text.isEmpty() && !pinnedOnly_) {
        _filtered = history.copies();
    } else {
        // The search text is folded once, not for each copy.
        const QString word = CopySearch::folded(text);
        _filtered.clear();
        for (const CopyRef& copy : history.copies()) {
            // Both filters must pass. With pinned-only on and the text "abc", a pinned copy stays
            // if its content is empty or holds "abc", and an unpinned copy always goes.
            if ((!pinnedOnly_ || history.isPinned(copy->md5))
                && (text.isEmpty() || copy->content.isEmpty() || CopySearch::contains(copy->content, word))) {
                _filtered.append(copy);
            }
        }
    }
    // What was chosen belongs to the rows before.
    forgetChoice();
    model_->reload(_filtered);
    // The search message comes before the pinned one: pinned-only with an unmatched search says
    // "No copies match the search."
    emptyLabel->setText(!_filtered.isEmpty() ? QString()
                        : !text.isEmpty()    ? tr("No copies match the search.")
                        : pinnedOnly_        ? tr("No pinned copies. Ctrl+Shift+P shows every copy.")
                                             : tr("No copies collected yet..."));
    emptyLabel->setVisible(_filtered.isEmpty());
    historyTableView->scrollToTop();
    // After a deletion the highlight stays in place, on the copy that followed.
    if (const std::optional<int> row = std::exchange(_rowAfterDeletion, std::nullopt); row && !_filtered.isEmpty()) {
        // The row is clamped to the new last row: deleting row 4 of 5 leaves 4 rows, and min(4, 3)
        // selects row 3.
        const QModelIndex index = model_->index(std::min(*row, int(_filtered.size()) - 1), 0);
        // This selection change reaches selectRow through selectionChanged, which sets the new
        // chosen copy.
        historyTableView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        historyTableView->scrollTo(index);
    }
}

void PasteHistoryViewController::selectRow(int row)
{
    if (row < 0 || row >= _filtered.size()) {
        // The selection went (a Ctrl+click): so does the highlight.
        forgetChoice();
        tm.n->post(tm.g.updateHistoryTableCell, QString());
        return;
    }
    _chosenCopy = _filtered.at(row);
    const QRect rect = historyTableView->visualRect(model_->index(row, 0));
    // The rect is kept in content coordinates by adding the scroll offset, and users subtract the
    // current one. A row at viewport y 40 with scroll 200 is stored at 240; after scrolling to 100
    // it shows at 140.
    _chosenRect = rect.translated(0, historyTableView->verticalScrollBar()->value());
    cells_->chosenDigest = _chosenCopy->md5;
    // A copy without a digest is still chosen, but no cell is told to update.
    if (!_chosenCopy->md5.isEmpty()) {
        tm.n->post(tm.g.updateHistoryTableCell, _chosenCopy->md5);
    }
}

void PasteHistoryViewController::forgetChoice()
{
    _chosenCopy.reset();
    _chosenRect.reset();
    cells_->chosenDigest.reset();
}

int PasteHistoryViewController::selectedRow() const
{
    const QModelIndexList rows = historyTableView->selectionModel()->selectedRows();
    // -1 stands for no selected row.
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool PasteHistoryViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == historyTableView || watched == historySearchField)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is dropped, so keypad Enter and keypad arrows count as unmodified keys.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // Only unmodified keys go to keyDown; those it does not handle go on to the checks below.
        if (modifiers == Qt::NoModifier && keyDown(watched, key->key())) {
            return true;
        }
        // Only Ctrl+P and Ctrl+Shift+P match; Ctrl+Alt+P and the like fall through to the view.
        if (key->key() == Qt::Key_P
            && (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
            if (modifiers & Qt::ShiftModifier) {
                setPinnedOnly(!pinnedOnly_);
            } else {
                togglePinSelected();
            }
            return true;
        }
        // Typing in the list searches: it goes on in the field, never jumps to a
        // row by its first letters.
        const QString text = key->text();
        // Shift is allowed so capitals can be typed; a space starts no search, so Shift+Space goes
        // to the view.
        if (watched == historyTableView && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier && !text.isEmpty()
            && text.at(0).isPrint() && !text.at(0).isSpace()) {
            historySearchField->setFocus();
            historySearchField->insert(text);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool PasteHistoryViewController::keyDown(QObject* watched, int key)
{
    const bool inField = watched == historySearchField;
    switch (key) {
    case Qt::Key_Escape:
        // The list only posts the request; whoever observes closeHistory hides the popup.
        tm.n->post(tm.g.closeHistory);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Returning true keeps Qt's own focus chain from moving the focus elsewhere.
        if (inField) {
            historyTableView->setFocus();
        } else {
            historySearchField->setFocus();
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return in the field only enters the list; it takes a second Return in the list to put a
        // copy back.
        if (inField) {
            enterList();
        } else if (const int row = selectedRow(); row >= 0) {
            copyBack(row);
        }
        // Return is consumed even with no row selected, so the view never acts on it.
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // Down leaves the field for the list. In the list with no row selected,
        // either arrow selects the newest copy, whichever row the view holds as
        // current.
        if ((inField && key == Qt::Key_Down) || (!inField && selectedRow() < 0)) {
            enterList();
            return true;
        }
        // Otherwise the view handles the arrow and moves the selection.
        return false;
    case Qt::Key_Space:
        if (inField) {
            // In the field, Space types a space.
            return false;
        }
        preview();
        return true;
    case Qt::Key_Delete:
        if (inField) {
            return false;
        }
        deleteSelected();
        return true;
    case Qt::Key_Menu:
        // The Menu key needs a chosen row, since only the remembered rect tells where the menu
        // opens.
        if (inField || !_chosenRect) {
            return false;
        }
        // The stored content rect goes back to viewport coordinates, and the menu opens at the
        // row's centre.
        showMenu(_chosenRect->translated(0, -historyTableView->verticalScrollBar()->value()).center());
        return true;
    default:
        return false;
    }
}

void PasteHistoryViewController::enterList()
{
    historyTableView->setFocus();
    // An existing selection is kept; the newest copy is selected only when none is.
    if (selectedRow() < 0 && model_->rowCount() > 0) {
        historyTableView->selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::ClearAndSelect);
    }
}

void PasteHistoryViewController::preview()
{
    // All three must be set: a selected row, its chosen copy and the rect to place the preview
    // beside.
    if (selectedRow() < 0 || !_chosenCopy || !_chosenRect) {
        return;
    }
    const QRect shown = _chosenRect->translated(0, -historyTableView->verticalScrollBar()->value());
    // The rect is mapped from the viewport to this widget's coordinates and posted with the copy
    // for the previewHistoryCopy observer.
    const QRect rect(historyTableView->viewport()->mapTo(this, shown.topLeft()), shown.size());
    tm.n->post(tm.g.previewHistoryCopy, QVariantMap{{"copy", QVariant::fromValue(_chosenCopy)}, {"rect", rect}});
}

void PasteHistoryViewController::showMenu(const QPoint& position)
{
    auto* menu = new QMenu(this);
    menu->setObjectName("historyMenu");
    // Each menu is built anew and deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Copy reads the selected row when chosen, not when the menu is built.
    menu->addAction(tm.g.shareCopy, this, [this] { copyBack(selectedRow()); });
    menu->addAction(tm.g.sharePreview, this, &PasteHistoryViewController::preview);
    if (_chosenCopy) {
        // The label follows the copy's current pin state; the Ctrl+P sequence is shown with the
        // action.
        menu->addAction(tm.history().isPinned(_chosenCopy->md5) ? tr("Unpin") : tr("Pin"),
                        QKeySequence(Qt::ControlModifier | Qt::Key_P), this,
                        &PasteHistoryViewController::togglePinSelected);
    }
    menu->addSeparator();
    menu->addAction(tm.g.shareDelete, this, &PasteHistoryViewController::deleteSelected);
    // popup() returns at once and the menu opens at the global position of the viewport point.
    menu->popup(historyTableView->viewport()->mapToGlobal(position));
}

void PasteHistoryViewController::deleteSelected()
{
    const int row = selectedRow();
    if (row < 0 || row >= _filtered.size()) {
        return;
    }
    // The preview of the copy about to go is closed.
    tm.n->post(tm.g.closeHistoryTextPreview);
    // The row is set before the call, so the reload the deletion causes finds it.
    _rowAfterDeletion = row;
    // The lists showing the copy, this one included, reload once it is gone.
    if (!tm.deleteCopies({_filtered.at(row)->md5})) {
        // Without a deletion no reload follows, and a row left here would move the highlight on
        // some later refresh.
        _rowAfterDeletion.reset();
    }
}

void PasteHistoryViewController::togglePinSelected()
{
    const int row = selectedRow();
    if (row < 0 || row >= _filtered.size()) {
        return;
    }
    const QString md5 = _filtered.at(row)->md5;
    // Unpinned in the list of pinned copies only, the row leaves; the highlight
    // stays in place.
    if (pinnedOnly_) {
        _rowAfterDeletion = row;
    }
    // The new state is the opposite of the history's current one.
    tm.setPinned({md5}, !tm.history().isPinned(md5));
}

void PasteHistoryViewController::showKeyHint()
{
    historySearchField->setPlaceholderText(pinnedOnly_ ? tr("Pinned copies · Ctrl+Shift+P: all copies")
                                                       : tr("Ctrl+P: pin · Ctrl+Shift+P: pinned only"));
    historyTableView->setAccessibleDescription(
        pinnedOnly_ ? tr("Pinned copies only. Ctrl+P unpins a copy, Ctrl+Shift+P shows every copy.")
                    : tr("Ctrl+P pins or unpins a copy, Ctrl+Shift+P shows pinned copies only."));
}

void PasteHistoryViewController::setPinnedOnly(bool pinnedOnly)
{
    pinnedOnly_ = pinnedOnly;
    showKeyHint();
    // refresh leaves no row selected; enterList then selects the newest copy and gives the list
    // the focus.
    refresh();
    enterList();
}

bool PasteHistoryViewController::copyBack(int row)
{
    if (row < 0 || row >= _filtered.size()) {
        return false;
    }
    const bool written = tm.copyBack(_filtered.at(row));
    // The row is nudged even when nothing was written.
    nudge(row);
    return written;
}

void PasteHistoryViewController::nudge(int row)
{
    const QRect rect = historyTableView->visualRect(model_->index(row, 0));
    // A row 330 pixels wide moves by 330 / 33 = 10 pixels.
    cells_->setNudge(row, rect.width() / nudgeFraction);
    historyTableView->viewport()->update();
    // After nudgeMsecs the delegate's nudge is reset to no row and the viewport repaints.
    QTimer::singleShot(nudgeMsecs, this, [this] {
        cells_->setNudge(-1, 0);
        historyTableView->viewport()->update();
    });
}
