#include "windows/CopyViewController.h"

#include "controls/Contrast.h"
#include "store/TaskManager.h"
#include "windows/CopyListModel.h"
#include "windows/CopySearch.h"
#include "windows/CopyTableView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

using RowPart = CopyTableCellDelegate::RowPart;

namespace {
QString localized(const QString& text)
{
    return QCoreApplication::translate("CopyViewController", text.toUtf8().constData());
}
} // namespace

CopyViewController::CopyViewController(TaskManager& taskManager, QWidget* parent)
    : QWidget(parent), tm(taskManager), copyTokenField(new QLineEdit(this))
{
    setObjectName("CopyViewController");
    cells_ = new CopyTableCellDelegate(tm, this);
    copyTableView = new CopyTableView(*cells_, this);
    model_ = new CopyListModel([this](const QList<CopyRef>& rows) { rowsChanged(rows); }, this);
    model_->showPinsOf(tm.history());
    copyTableView->setModel(model_);
    connect(model_, &CopyListModel::modelReset, cells_, &CopyTableCellDelegate::reconfigureCells);

    copyTokenField->setObjectName("copyTokenField");
    copyTokenField->setPlaceholderText(tr("Search: words separated by commas"));
    Contrast::keepPlaceholderReadable(copyTokenField);
    copyTokenField->setAccessibleName(tr("Search"));
    copyTokenField->setClearButtonEnabled(true);
    copyTableView->setObjectName("copyTableView");
    copyTableView->setAccessibleName(tr("Copies"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(8, 8, 8, 8);
    fieldRow->addWidget(copyTokenField);
    layout->addLayout(fieldRow);
    layout->addWidget(copyTableView, 1);

    // The field has the focus; a word counts as typed once typing has paused on
    // it for the completion delay.
    setFocusProxy(copyTokenField);
    copyTokenField->setFocus();
    tokenTimer_.setSingleShot(true);
    tokenTimer_.setInterval(int(tm.g.tokenCompletionDelay * 1000));
    // The rows follow the history once its change is over: a batch merged row
    // by row is followed once.
    followSoon_.setSingleShot(true);
    followSoon_.setInterval(0);
    connect(&followSoon_, &QTimer::timeout, this, [this] {
        if (!_isSearching && !_isDeleting) {
            followHistory();
        }
    });
    // Laying out and painting a long list for each copy of a burst would keep
    // the main thread from the clipboard's next change: the rows catch up with
    // a burst a few times a second instead.
    followPause_.setSingleShot(true);
    followPause_.setInterval(50);
    connect(&followPause_, &QTimer::timeout, this, [this] {
        if (std::exchange(historyMovedInPause_, false) && !_isSearching && !_isDeleting) {
            followHistory();
        }
    });
    // Only beats at which a date on screen changes wake the program: at rest,
    // with no recent copy on screen, nothing runs.
    dateTimer_.setSingleShot(true);
    dateTimer_.setTimerType(Qt::PreciseTimer);
    connect(&dateTimer_, &QTimer::timeout, this, &CopyViewController::refreshDates);

    const CopyHistory& history = tm.history();
    connect(&history, &CopyHistory::rowsInserted, &followSoon_, qOverload<>(&QTimer::start));
    connect(&history, &CopyHistory::rowsMoved, &followSoon_, qOverload<>(&QTimer::start));
    // Copies deleted elsewhere (a month of the archive can be tens of thousands)
    // are dropped in one reload, as a reset of the history is; a deletion started
    // here rebuilds the rows itself once it is done.
    connect(&history, &CopyHistory::rowsRemoved, this, &CopyViewController::reloadTable);
    connect(&history, &CopyHistory::modelReset, this, &CopyViewController::reloadTable);

    const auto observe = [this](const QString& name, std::function<void(const QVariant&)> handler) {
        observers_.append(tm.n->addObserver(
            name, [handler](const Notification& note) { handler(note.object); }, &tm.q0, this));
    };
    observe(tm.g.resetCopyTable, [this](const QVariant&) { resetTable(); });
    observe(tm.g.reloadCopyTable, [this](const QVariant&) { reloadTable(); });
    observe(tm.g.scrollCopyTableTop, [this](const QVariant&) { scrollToTop(); });
    observe(tm.g.cellClicked, [this](const QVariant& object) { leftMouseClicked(object); });
    connect(copyTableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        tm.n->post(tm.g.closeTextPreview);
        checkTable();
    });
    copyTokenField->installEventFilter(this);
    copyTableView->installEventFilter(this);
    connect(copyTokenField, &QLineEdit::textChanged, this, &CopyViewController::controlTextDidEndEditing);
    connect(copyTokenField, &QLineEdit::editingFinished, this, &CopyViewController::commitTokens);
    connect(&tokenTimer_, &QTimer::timeout, this, &CopyViewController::commitTokens);

    connect(copyTableView, &CopyTableView::rowPressed, this, [this](int row) {
        _chosenRect = rowRect(row);
        chooseCopy(row);
    });
    connect(copyTableView, &CopyTableView::rowActionTriggered, this, &CopyViewController::rowActionTriggered);
    connect(copyTableView, &CopyTableView::deleteRequested, this,
            [this](int row) { rowActionTriggered(row, RowPart::TrailingAction); });
    connect(copyTableView, &CopyTableView::pinRequested, this, [this](int row) {
        chooseCopy(row);
        goTogglePin();
    });
    connect(copyTableView, &CopyTableView::copyRequested, this, &CopyViewController::copyAndHide);
    connect(copyTableView, &CopyTableView::previewRequested, this, [this](int row) {
        _chosenRect = rowRect(row);
        chooseCopy(row);
        goPreview();
    });
    connect(copyTableView, &CopyTableView::leftAtTop, copyTokenField, [this] { copyTokenField->setFocus(); });
    connect(copyTableView, &CopyTableView::textTyped, this, [this](const QString& text) {
        copyTokenField->setFocus();
        copyTokenField->insert(text);
    });
    connect(copyTableView, &CopyTableView::menuRequested, this, &CopyViewController::rightMouseUp);

    rebuildLives();
}

CopyViewController::~CopyViewController()
{
    // The field loses the focus as the children go, which would finish its editing.
    copyTokenField->removeEventFilter(this);
    copyTableView->removeEventFilter(this);
    disconnect(copyTokenField, nullptr, this, nullptr);
    for (NotificationCenter::Token token : std::as_const(observers_)) {
        tm.n->removeObserver(token);
    }
}

bool CopyViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == copyTokenField && event->type() == QEvent::FocusIn) {
        controlTextDidBeginEditing();
    }
    if ((watched == copyTokenField || watched == copyTableView) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            escape();
            return true;
        }
        if (watched == copyTokenField && key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) {
            enterList();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CopyViewController::showEvent(QShowEvent* event)
{
    // Each opening starts in the search field, on the newest copy; what is typed
    // replaces a search left from before.
    QWidget::showEvent(event);
    copyTokenField->setFocus();
    copyTokenField->selectAll();
    copyTableView->setCurrentIndex(model_->index(0, 0));
    copyTableView->scrollTo(copyTableView->currentIndex());
    // The rows show what they show now: their dates went on while hidden.
    cells_->reconfigureCells();
    checkTable();
}

void CopyViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    checkTable(); // no row's date needs refreshing
}

void CopyViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    checkTable();
}

// ---- the keys

void CopyViewController::enterList()
{
    // The word being typed counts now: the list shows what it finds.
    commitTokens();
    if (model_->rowCount() == 0) {
        return;
    }
    if (!copyTableView->currentIndex().isValid()) {
        copyTableView->setCurrentIndex(model_->index(0, 0));
    }
    copyTableView->scrollTo(copyTableView->currentIndex());
    copyTableView->setFocus();
}

void CopyViewController::escape()
{
    if (!copyTokenField->text().isEmpty()) {
        copyTokenField->clear();
        copyTokenField->setFocus();
        return;
    }
    window()->hide();
}

void CopyViewController::copyAndHide(int row)
{
    const CopyRef copy = model_->copyAt(row);
    if (!copy) {
        return;
    }
    _chosenCopy = copy;
    if (goCopy()) {
        window()->hide();
    }
}

void CopyViewController::rowsChanged(const QList<CopyRef>& rows)
{
    checkTable();
    copyTableView->setEmptyText(!rows.isEmpty() ? QString()
                                : _isSearching  ? tr("No copies match the search.")
                                                : tr("No copies collected yet..."));
    // There is always a current row while there are rows; a new list starts at
    // its newest copy.
    if (!rows.isEmpty() && !copyTableView->currentIndex().isValid()) {
        copyTableView->setCurrentIndex(model_->index(0, 0));
    }
}

// ---- table notifications

void CopyViewController::checkTable()
{
    // Every change of the rows on screen is measured, so that the next change
    // of their dates is known; a hidden list has none.
    const bool measured = isVisible() && !_isSearching && !_isDeleting;
    visibleRows_ = measured ? copyTableView->visibleRows() : IndexRange();
    scheduleDateRefresh();
}

namespace {
// Dates are refreshed for copies of the last hour only.
constexpr qint64 kRefreshedAge = 3601;
} // namespace

void CopyViewController::refreshDates()
{
    checkTable();
    if (visibleRows_.length == 0) {
        return;
    }
    // Only a row whose text changed since the last refresh needs one; a row
    // shown meanwhile took its text when it was shown, after that refresh.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const std::optional<qint64> since = std::exchange(datesRefreshedAt_, now);
    for (int row = visibleRows_.location; row < visibleRows_.location + visibleRows_.length; ++row) {
        const CopyRef copy = model_->copyAt(row);
        if (!copy || copy->md5.isEmpty() || now - copy->created >= kRefreshedAge) {
            continue;
        }
        if (!since || TaskManager::nextRelativeDateChange(copy->created, *since) <= now) {
            tm.n->post(copy->md5,
                       QVariantMap{{"content", QString::number(copy->created)}, {"type", tm.g.updateCellDate}});
        }
    }
}

void CopyViewController::scheduleDateRefresh()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::optional<qint64> next;
    for (int row = visibleRows_.location; row < visibleRows_.location + visibleRows_.length; ++row) {
        const CopyRef copy = model_->copyAt(row);
        if (!copy || now - copy->created >= kRefreshedAge) {
            continue;
        }
        const qint64 change = TaskManager::nextRelativeDateChange(copy->created, now);
        if (change - copy->created < kRefreshedAge && (!next || change < *next)) {
            next = change;
        }
    }
    if (!next) {
        nextDateRefresh_.reset();
        dateTimer_.stop();
        return;
    }
    // Dates change on the list check's beat, as they always did, but only beats
    // at which a visible date changes wake the program: rows whose texts change
    // a few seconds apart share one wake-up and one repaint.
    const qint64 beat = qMax<qint64>(1, qint64(tm.g.checkIntervalMid));
    nextDateRefresh_ = (*next + beat - 1) / beat * beat;
    // A little after the second begins, so that the clock reads it then.
    const qint64 delay = *nextDateRefresh_ * 1000 + 5 - QDateTime::currentMSecsSinceEpoch();
    dateTimer_.start(int(std::clamp<qint64>(delay, 0, std::numeric_limits<int>::max())));
}

void CopyViewController::resetTable()
{
    endSearch();
    _filtered.clear();
    _tokens.clear();
    _searched.clear();
    committedTokens_.clear();
    tokenTimer_.stop();
    {
        const QSignalBlocker quiet(copyTokenField);
        copyTokenField->clear();
    }
    copyTokenField->clearFocus();
}

void CopyViewController::reloadTable()
{
    if (!_isSearching && !_isDeleting) {
        model_->reload(tm.history().copies());
    }
}

void CopyViewController::followHistory()
{
    if (followPause_.isActive()) {
        historyMovedInPause_ = true;
        return;
    }
    rebuildLives();
    followPause_.start();
}

void CopyViewController::scrollToTop()
{
    if (model_->rowCount() > 5) {
        copyTableView->scrollTo(model_->index(0, 0));
    }
}

void CopyViewController::leftMouseClicked(const QVariant& object)
{
    const QString digest = object.typeId() == QMetaType::QString ? object.toString() : QString();
    int row = 0;
    for (int i = 0; i < model_->rowCount(); ++i) {
        if (!digest.isEmpty() && model_->copyAt(i)->md5 == digest) {
            _chosenCopy = model_->copyAt(i);
            row = i;
            break;
        }
    }
    _chosenRect = rowRect(row);
    goPreview();
}

// ---- the search field

void CopyViewController::controlTextDidBeginEditing()
{
    _tokens.clear();
}

void CopyViewController::controlTextDidEndEditing()
{
    tokenTimer_.start();
    readTokens();
    // The field shows its tokens again: a token that went away widens the search.
    for (const QString& token : QStringList(_tokens)) {
        tokenIntake(token);
    }
    tokenRemovalSearch();
}

void CopyViewController::commitTokens()
{
    tokenTimer_.stop();
    const QString last = copyTokenField->text().section(',', -1).trimmed();
    if (!last.isEmpty()) {
        committedTokens_.insert(last);
    }
    for (const QString& token : fieldTokens()) {
        tokenIntake(token);
    }
}

void CopyViewController::tokenIntake(const QString& token)
{
    if (!_tokens.contains(token)) {
        _tokens.append(token);
        forwardSearch();
        return;
    }
    if (_tokens.size() != _searched.size() && !_isBackwardSearching) {
        _isBackwardSearching = true;
        _searched = _tokens;
        search(_tokens);
    }
}

void CopyViewController::forwardSearch()
{
    _isBackwardSearching = false;
    if (_tokens.isEmpty() || _searched.contains(_tokens.last())) {
        return;
    }
    const QString token = _tokens.last();
    search({token});
    _searched.append(token);
}

QStringList CopyViewController::fieldTokens()
{
    const QString text = copyTokenField->text();
    if (text.isEmpty()) {
        committedTokens_.clear();
    }
    QStringList tokens;
    const QStringList pieces = text.split(',');
    for (int i = 0; i < pieces.size(); ++i) {
        const QString piece = pieces.at(i).trimmed();
        if (piece.isEmpty()) {
            continue;
        }
        const bool last = i == pieces.size() - 1;
        if (!last) {
            committedTokens_.insert(piece);
        }
        // The word being typed counts once it has been taken as a token.
        if ((!last || committedTokens_.contains(piece)) && !tokens.contains(piece)) {
            tokens.append(piece);
        }
    }
    return tokens;
}

void CopyViewController::readTokens()
{
    _tokens = fieldTokens();
}

void CopyViewController::tokenRemovalSearch()
{
    if (!_tokens.isEmpty() && _tokens.size() == _searched.size()) {
        return;
    }
    if (_tokens.isEmpty() && !_isSearching) {
        return; // nothing typed yet, and nothing to end
    }
    search(_tokens);
    _searched = _tokens;
}

void CopyViewController::search(const QStringList& query)
{
    _isSearching = true;
    if (query.isEmpty()) {
        endSearch();
        return;
    }
    const QList<CopyRef>& copies = tm.history().copies();
    if (copies.isEmpty()) {
        rebuildLives();
        return;
    }
    if (_searched.isEmpty()) {
        _filtered = copies;
    }
    const QStringList searched = CopySearch::folded(_searched);
    if (_isBackwardSearching) {
        // Widen: copies that match a remaining word come back, after those listed.
        QSet<const Copy*> listed;
        listed.reserve(_filtered.size());
        for (const CopyRef& copy : std::as_const(_filtered)) {
            listed.insert(copy.get());
        }
        for (const CopyRef& copy : copies) {
            if (listed.contains(copy.get())) {
                continue;
            }
            if (std::any_of(searched.begin(), searched.end(),
                            [&](const QString& token) { return CopySearch::contains(copy->content, token); })) {
                _filtered.append(copy);
                listed.insert(copy.get());
            }
        }
    }
    // Narrow: a copy stays when its content holds every word.
    const QStringList words = CopySearch::folded(query);
    const auto keeps = [&](const CopyRef& copy) {
        return (_isBackwardSearching || CopySearch::matchesAll(copy->content, searched))
               && CopySearch::matchesAll(copy->content, words);
    };
    QList<CopyRef> kept;
    kept.reserve(_filtered.size());
    for (const CopyRef& copy : std::as_const(_filtered)) {
        if (keeps(copy)) {
            kept.append(copy);
        }
    }
    const bool removed = kept.size() < _filtered.size();
    _filtered = std::move(kept);

    if (!_filtered.isEmpty() && removed && _filtered.size() < model_->rowCount()) {
        model_->update(_filtered);
    } else {
        model_->reload(_filtered);
    }
    tm.n->post(tm.g.updateCopyWindowTitle, int(_filtered.size()));
    rebuildLives();
}

void CopyViewController::endSearch()
{
    _isSearching = false;
    _chosenCopy.reset();
    _chosenRect = QRect();
    // A later search starts from the history again, never from an old result that
    // may hold copies deleted since.
    _filtered.clear();
    model_->reload(tm.history().copies());
    tm.n->post(tm.g.resetCopyWindowTitle);
}

void CopyViewController::rebuildLives()
{
    model_->update(rowSource());
}

const QList<CopyRef>& CopyViewController::rowSource() const
{
    return _isSearching ? _filtered : tm.history().copies();
}

const QAbstractItemModel& CopyViewController::shownRows() const
{
    return *model_;
}

// ---- rows and their actions

void CopyViewController::chooseCopy(int row)
{
    // The copy of the row the user sees, even when the history has moved on since.
    if (const CopyRef copy = model_->copyAt(row)) {
        _chosenCopy = copy;
    }
}

QRect CopyViewController::rowRect(int row) const
{
    const QRect rect = copyTableView->visualRect(model_->index(row, 0));
    return rect.isValid() ? rect.translated(copyTableView->scrollOffset()) : QRect();
}

void CopyViewController::rowActionTriggered(int row, RowPart edge)
{
    const CopyRef copy = model_->copyAt(row);
    if (!copy) {
        hideRowActions();
        return;
    }
    _chosenCopy = copy;
    if (edge == RowPart::LeadingAction) {
        goCopy();
    } else {
        goDelete();
    }
}

void CopyViewController::hideRowActions()
{
    if (cells_->rowActionsVisible()) {
        cells_->hideRowActions();
        copyTableView->viewport()->update();
    }
}

void CopyViewController::rightMouseUp(const QPoint& position)
{
    const QModelIndex index = copyTableView->indexAt(position);
    _chosenRect = rowRect(index.row());
    chooseCopy(index.row());
    if (_chosenRect->height() == 0) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName("copyMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(localized(tm.g.sharePreview), this, &CopyViewController::goPreview);
    menu->addAction(localized(tm.g.shareCopy), this, &CopyViewController::goCopy);
    if (_chosenCopy) {
        if (const std::optional<SharingItem> item = shareItem(_chosenCopy)) {
            const QList<SharingServiceRef> services = sharingServices(*item);
            if (!services.isEmpty()) {
                QMenu* share = menu->addMenu(localized(tm.g.shareShare));
                for (const SharingServiceRef& service : services) {
                    share->addAction(service->title(), this, [this, service] { goShare(service); });
                }
            }
        }
    }
    if (_chosenCopy) {
        const bool pinned = tm.history().isPinned(_chosenCopy->md5);
        menu->addAction(pinned ? tr("Unpin") : tr("Pin"), QKeySequence(Qt::ControlModifier | Qt::Key_P), this,
                        &CopyViewController::goTogglePin);
    }
    menu->addSeparator();
    menu->addAction(localized(tm.g.shareDelete), this, &CopyViewController::goDelete);
    menu->popup(copyTableView->viewport()->mapToGlobal(position));
}

std::optional<SharingItem> CopyViewController::shareItem(const CopyRef& copy) const
{
    if (copy->isText()) {
        return SharingItem{copy->content, {}};
    }
    for (const QString& path : {copy->curl, copy->url}) {
        if (!path.isEmpty() && QImageReader(path).canRead()) {
            return SharingItem{{}, path};
        }
    }
    return std::nullopt;
}

void CopyViewController::goPreview()
{
    if (!_chosenCopy || !_chosenRect) {
        return;
    }
    const QRect shown = _chosenRect->translated(-copyTableView->scrollOffset());
    const QRect rect(copyTableView->viewport()->mapTo(this, shown.topLeft()), shown.size());
    tm.n->post(tm.g.previewCopy, QVariantMap{{"copy", QVariant::fromValue(_chosenCopy)}, {"rect", rect}});
}

bool CopyViewController::goCopy()
{
    const bool written = tm.copyBack(_chosenCopy);
    hideRowActions();
    return written;
}

void CopyViewController::goShare(const SharingServiceRef& service)
{
    if (!service || !_chosenCopy) {
        return;
    }
    if (const std::optional<SharingItem> item = shareItem(_chosenCopy)) {
        service->perform(*item);
    }
}

void CopyViewController::goTogglePin()
{
    if (_chosenCopy) {
        tm.setPinned({_chosenCopy->md5}, !tm.history().isPinned(_chosenCopy->md5));
    }
}

void CopyViewController::goDelete()
{
    if (!_chosenCopy || _isDeleting) {
        return;
    }
    _isDeleting = true;
    const CopyRef copy = _chosenCopy;
    if (tm.deleteCopy(copy)) {
        _chosenCopy.reset();
        if (_isSearching) {
            _filtered.removeOne(copy);
        }
        rebuildLives();
    }
    hideRowActions();
    _isDeleting = false;
}
