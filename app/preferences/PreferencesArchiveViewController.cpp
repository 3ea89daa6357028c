#include "preferences/PreferencesArchiveViewController.h"

#include "base/Logging.h"
#include "controls/Contrast.h"
#include "store/TaskManager.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {
// What a row shows of a text: its start on one line. A copy can be very long;
// the rest is never laid out.
constexpr int kShownCharacters = 300;

// The seconds a month spans in local time, [start, end), and its title (the
// model's month key, "202610").
struct Month {
    QString title;
    qint64 start = 0;
    qint64 end = 0;

    static Month of(qint64 created)
    {
        const QDate date = QDateTime::fromSecsSinceEpoch(created).date();
        return fromFirstDay(QDate(date.year(), date.month(), 1), TaskManager::monthKey(created));
    }
    static Month titled(const QString& title)
    {
        const QDate first(title.left(title.size() - 2).toInt(), title.right(2).toInt(), 1);
        return fromFirstDay(first, title);
    }
    bool holds(qint64 created) const { return created >= start && created < end; }
    // The month as the user's locale names it: "October 2026".
    QString name() const
    {
        const QDate first = QDateTime::fromSecsSinceEpoch(start).date();
        return QLocale().standaloneMonthName(first.month()) + ' ' + QString::number(first.year());
    }

private:
    static Month fromFirstDay(const QDate& first, const QString& title)
    {
        return {title, QDateTime(first, QTime(0, 0)).toSecsSinceEpoch(),
                QDateTime(first.addMonths(1), QTime(0, 0)).toSecsSinceEpoch()};
    }
};

QString oneLine(const QString& text)
{
    QString line = text.left(kShownCharacters);
    for (QChar& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return line;
}
} // namespace

// The rows of the pane's `archives`: the date, then the content with the 16-pixel
// thumbnail of a file copy. Thumbnails are read when a row is first drawn.
class PreferencesArchiveViewController::TableModel : public QAbstractTableModel {
public:
    TableModel(const QList<CopyRef>& rows, QObject* parent) : QAbstractTableModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
            return {};
        }
        return section == 0 ? PreferencesArchiveViewController::tr("Date")
                            : PreferencesArchiveViewController::tr("Content");
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows_.size()) {
            return {};
        }
        const CopyRef& copy = rows_.at(index.row());
        if (role == Qt::DisplayRole) {
            return index.column() == 0 ? dateText(copy->created) : oneLine(copy->content);
        }
        if (role == Qt::DecorationRole && index.column() == 1 && !copy->isText()) {
            return thumbnail(*copy);
        }
        return {};
    }

    // The pane changed `archives` as a whole.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

    // The pane changes `archives` as a whole between the two calls.
    void beginResetting() { beginResetModel(); }
    void endResetting() { endResetModel(); }

private:
    QIcon thumbnail(const Copy& copy) const
    {
        auto cached = thumbnails_.constFind(copy.md5);
        if (cached != thumbnails_.constEnd()) {
            return *cached;
        }
        QIcon icon;
        if (!copy.curl.isEmpty() && QFileInfo::exists(copy.curl)) {
            const QString path = TaskManager::thumbnailPath(copy.curl, Variables::shared().thumbnailMenuItemWidth);
            if (QFileInfo::exists(path)) {
                icon = QIcon(path);
            }
        }
        thumbnails_.insert(copy.md5, icon);
        return icon;
    }

    const QList<CopyRef>& rows_;
    mutable QHash<QString, QIcon> thumbnails_;
};

PreferencesArchiveViewController::PreferencesArchiveViewController(TaskManager& taskManager, QWidget* parent)
    : QWidget(parent),
      archiveStatusField(new QLabel(tr("Older copies, month by month. Right-click rows (or press the Menu key) "
                                       "to copy one back or delete them."),
                                    this)),
      archiveSearchField(new QLineEdit(this)), archiveMonthPopupButton(new QPushButton(this)),
      archiveMonthMenu(new QMenu(this)), archiveTableView(new QTableView(this)),
      copyAction(new QAction(tr("Copy"), this)), deleteAction(new QAction(tr("Delete"), this)), tm(taskManager),
      g(Variables::shared()), model_(new TableModel(archives, this))
{
    archiveStatusField->setWordWrap(true);
    archiveSearchField->setObjectName("archiveSearchField");
    archiveSearchField->setPlaceholderText(tr("Search, words separated by commas"));
    Contrast::keepPlaceholderReadable(archiveSearchField);
    archiveSearchField->setAccessibleName(tr("Search the month"));
    archiveSearchField->setClearButtonEnabled(true);
    archiveSearchField->installEventFilter(this);
    // The search runs when editing ends (Return or leaving the field); emptying
    // the field shows the whole month at once.
    connect(archiveSearchField, &QLineEdit::editingFinished, this,
            &PreferencesArchiveViewController::controlTextDidEndEditing);
    connect(archiveSearchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            searchFieldDidEndSearching();
        }
    });

    archiveMonthPopupButton->setObjectName("archiveMonthPopupButton");
    archiveMonthPopupButton->setMenu(archiveMonthMenu);
    archiveMonthPopupButton->setAutoDefault(false);
    connect(archiveMonthMenu, &QMenu::aboutToShow, this, &PreferencesArchiveViewController::menuNeedsUpdate);
    connect(archiveMonthMenu, &QMenu::triggered, this, &PreferencesArchiveViewController::chooseByMonth);

    archiveTableView->setObjectName("archiveTableView");
    archiveTableView->setAccessibleName(tr("Copies of the month"));
    archiveTableView->setModel(model_);
    archiveTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    archiveTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    archiveTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    archiveTableView->setTabKeyNavigation(false); // Tab leaves the list rather than walk its cells
    archiveTableView->setIconSize(QSize(16, 16));
    archiveTableView->setWordWrap(false);
    archiveTableView->setTextElideMode(Qt::ElideRight);
    archiveTableView->verticalHeader()->hide();
    archiveTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    archiveTableView->verticalHeader()->setDefaultSectionSize(archiveTableView->fontMetrics().height() + 8);
    QHeaderView* header = archiveTableView->horizontalHeader();
    header->setStretchLastSection(true);
    header->resizeSection(0, archiveTableView->fontMetrics().horizontalAdvance(dateText(0)) + 24);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(0, order_);
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            &PreferencesArchiveViewController::sortDescriptorsDidChange);
    connect(archiveTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PreferencesArchiveViewController::tableViewSelectionDidChange);
    archiveTableView->installEventFilter(this);
    archiveTableView->viewport()->installEventFilter(this);

    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    deleteAction->setShortcut(QKeySequence(Qt::Key_Delete));
    for (QAction* action : {copyAction, deleteAction}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        archiveTableView->addAction(action);
    }
    connect(copyAction, &QAction::triggered, this, &PreferencesArchiveViewController::copySelected);
    connect(deleteAction, &QAction::triggered, this, &PreferencesArchiveViewController::deleteSelected);

    // The keyboard goes the way the eye does: month, search, list.
    setTabOrder(archiveMonthPopupButton, archiveSearchField);
    setTabOrder(archiveSearchField, archiveTableView);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(archiveStatusField);
    auto* bar = new QHBoxLayout;
    bar->addWidget(archiveMonthPopupButton);
    bar->addWidget(archiveSearchField, 1);
    layout->addLayout(bar);
    layout->addWidget(archiveTableView, 1);

    tableViewSelectionDidChange();
    menuNeedsUpdate();
    chooseInitialMonth();
}

PreferencesArchiveViewController::~PreferencesArchiveViewController() = default;

// The copies may have changed while the pane was away.
void PreferencesArchiveViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        menuNeedsUpdate();
        chooseInitialMonth();
    }
}

void PreferencesArchiveViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && archiveSearchField->hasFocus()) {
        archiveSearchField->clearFocus();
    }
}

bool PreferencesArchiveViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The view would make the pressed row the whole selection; the context menu
    // that follows adds it to the selection instead.
    if (watched == archiveTableView->viewport() && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        return true;
    }
    if (event->type() == QEvent::ContextMenu
        && (watched == archiveTableView || watched == archiveTableView->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // A click names its row; the Menu key means the current row.
        const bool byMouse = menuEvent->reason() == QContextMenuEvent::Mouse && watched != archiveTableView;
        const int row =
            byMouse ? archiveTableView->indexAt(menuEvent->pos()).row() : archiveTableView->currentIndex().row();
        QPoint position = menuEvent->globalPos();
        if (!byMouse && row >= 0) {
            const QRect rect = archiveTableView->visualRect(archiveTableView->currentIndex());
            position = archiveTableView->viewport()->mapToGlobal(rect.bottomLeft());
        }
        rightMouseUp(row, position);
        return true;
    }
    // Escape in a search field empties it first; with nothing to empty it closes
    // the window as everywhere else.
    if (watched == archiveSearchField && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !archiveSearchField->text().isEmpty()) {
        archiveSearchField->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PreferencesArchiveViewController::menuNeedsUpdate()
{
    // Every month the store holds, older than the loaded ones too: one step
    // down the store's index per month, from the newest copy on.
    QStringList titles;
    QList<Month> months;
    const CopyStore& store = tm.managedObjectContext();
    for (qint64 before = std::numeric_limits<qint64>::max();;) {
        const Outcome<std::optional<qint64>> newest = store.newestCreatedBefore(before);
        if (!newest) {
            qCWarning(lcStore).noquote() << "failed to read the months of the store: " + newest.failure().message;
            break;
        }
        if (!*newest) {
            break;
        }
        const Month month = Month::of(**newest);
        titles.append(month.title);
        months.append(month);
        // Strictly down, whatever a date far out of range makes of its month.
        before = std::min(month.start, **newest);
    }
    // The current month and the one before it (the two newest with copies) are
    // the main window's.
    titles.remove(0, std::min<qsizetype>(2, titles.size()));
    months.remove(0, std::min<qsizetype>(2, months.size()));

    archiveMonthMenu->clear();
    for (const Month& offered : std::as_const(months)) {
        archiveMonthMenu->addAction(offered.name())->setData(offered.title);
    }
    archiveSearchField->setEnabled(!titles.isEmpty());
    archiveMonthPopupButton->setEnabled(!titles.isEmpty());
    if (titles.isEmpty()) {
        archiveMonthPopupButton->setText(tr("No older months"));
        selectedMonthTitle.reset();
        archives.clear();
        model_->reload();
        tableViewSelectionDidChange();
    } else if (selectedMonthTitle && titles.contains(*selectedMonthTitle)) {
        archiveMonthPopupButton->setText(Month::titled(*selectedMonthTitle).name());
    }
}

void PreferencesArchiveViewController::chooseInitialMonth()
{
    const QList<QAction*> items = archiveMonthMenu->actions();
    if (items.isEmpty()) {
        return;
    }
    const QAction* chosen = items.first();
    for (const QAction* item : items) {
        if (selectedMonthTitle && item->data().toString() == *selectedMonthTitle) {
            chosen = item;
        }
    }
    chooseByMonth(chosen);
}

void PreferencesArchiveViewController::chooseByMonth(const QAction* item)
{
    if (!item || item->data().toString().isEmpty()) {
        return;
    }
    selectedMonthTitle = item->data().toString();
    archiveMonthPopupButton->setText(item->text());
    reloadMonth();
}

void PreferencesArchiveViewController::reloadMonth()
{
    archives.clear();
    if (selectedMonthTitle) {
        const Month month = Month::titled(*selectedMonthTitle);
        // A month the first load holds whole (its oldest copy is older) is the
        // history's; an older one, or the one it starts in, is read from the store.
        const QList<CopyRef>& loaded = tm.history().copies();
        QList<CopyRef> copies;
        if (!loaded.isEmpty() && loaded.last()->created < month.start) {
            copies = loaded;
        } else if (Outcome<QList<CopyRef>> stored =
                       tm.managedObjectContext().fetchCreatedBetween(month.start, month.end);
                   stored) {
            copies = *std::move(stored);
        } else {
            qCWarning(lcStore).noquote() << "failed to read the copies of a month: " + stored.failure().message;
        }
        for (const CopyRef& copy : std::as_const(copies)) {
            if (!month.holds(copy->created)) {
                continue;
            }
            // A copy without content has nothing to search: it stays.
            if (!keywords.isEmpty() && !copy->content.isEmpty()) {
                const QString content = copy->content.toLower();
                const bool holdsAll = std::all_of(keywords.cbegin(), keywords.cend(),
                                                  [&](const QString& term) { return content.contains(term); });
                if (!holdsAll) {
                    continue;
                }
            }
            archives.append(copy);
        }
    }
    // The history is newest first; a stable sort keeps that order between equal times.
    std::stable_sort(archives.begin(), archives.end(), [this](const CopyRef& a, const CopyRef& b) {
        return order_ == Qt::AscendingOrder ? a->created < b->created : a->created > b->created;
    });
    model_->reload();
    tableViewSelectionDidChange();
}

QStringList PreferencesArchiveViewController::searchTerms(const QString& text)
{
    static const QRegularExpression blanks("\\s");
    QStringList terms;
    for (QString part : text.split(',')) {
        part.remove(blanks);
        part = part.toLower();
        if (!part.isEmpty() && !terms.contains(part)) {
            terms.append(part);
        }
    }
    return terms;
}

void PreferencesArchiveViewController::controlTextDidEndEditing()
{
    const QStringList terms = searchTerms(archiveSearchField->text());
    if (terms != keywords) {
        keywords = terms;
        reloadMonth();
    }
}

void PreferencesArchiveViewController::searchFieldDidEndSearching()
{
    keywords.clear();
    reloadMonth();
}

void PreferencesArchiveViewController::sortDescriptorsDidChange(int column, Qt::SortOrder order)
{
    // Only the date column sorts.
    if (column != 0) {
        archiveTableView->horizontalHeader()->setSortIndicator(0, order_);
        return;
    }
    if (order != order_) {
        order_ = order;
        reloadMonth();
    }
}

void PreferencesArchiveViewController::tableViewSelectionDidChange()
{
    // Read from the selection's ranges: asking the selection about each row
    // would go over all of its ranges for every row.
    selected.clear();
    for (const QItemSelectionRange& range : archiveTableView->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            selected.append(row);
        }
    }
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    copyAction->setEnabled(selected.size() == 1);
    deleteAction->setEnabled(!selected.isEmpty());
}

QMenu* PreferencesArchiveViewController::rightMouseUp(int row, const QPoint& globalPosition)
{
    if (row >= 0 && row < archives.size() && !selected.contains(row)) {
        archiveTableView->selectionModel()->select(model_->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        archiveTableView->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    if (selected.isEmpty()) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (selected.size() == 1) {
        menu->addAction(copyAction);
    }
    menu->addAction(deleteAction);
    menu->popup(globalPosition);
    return menu;
}

void PreferencesArchiveViewController::copySelected()
{
    if (selected.size() == 1 && selected.first() < archives.size()) {
        tm.copyBack(archives.at(selected.first()));
    }
}

void PreferencesArchiveViewController::deleteSelected()
{
    QStringList digests;
    QSet<QString> collected;
    QList<bool> leaving(archives.size(), false);
    // Pinned copies go only when chosen alone: a month selected whole keeps them.
    const bool keepsPinned = selected.size() > 1;
    for (int row : std::as_const(selected)) {
        if (row >= archives.size() || archives.at(row)->md5.isEmpty()
            || (keepsPinned && tm.history().isPinned(archives.at(row)->md5))) {
            continue;
        }
        leaving[row] = true;
        const QString& md5 = archives.at(row)->md5;
        if (!collected.contains(md5)) {
            collected.insert(md5);
            digests.append(md5);
        }
    }
    // A deletion the store does not confirm leaves the list as it is.
    if (digests.isEmpty() || !tm.deleteCopies(digests)) {
        return;
    }
    removeRows(leaving);
    // A month left without copies is offered no more: the next one shows.
    if (archives.isEmpty()) {
        menuNeedsUpdate();
        chooseInitialMonth();
    }
}

void PreferencesArchiveViewController::removeRows(const QList<bool>& leaving)
{
    // All rows go in one reset of the model: removed one at a time, each removal
    // would make the view and its selection follow, over every row left.
    const int firstLeaving = int(leaving.indexOf(true));
    const int scrolled = archiveTableView->verticalScrollBar()->value();
    QList<CopyRef> staying;
    staying.reserve(archives.size());
    for (qsizetype row = 0; row < archives.size(); ++row) {
        if (!leaving.at(row)) {
            staying.append(archives.at(row));
        }
    }
    model_->beginResetting();
    archives = std::move(staying);
    model_->endResetting();
    // Nothing is selected; the row that took the place of the first deleted one
    // is the current row, and the list stays where it was.
    const int current = std::min(firstLeaving, int(archives.size()) - 1);
    if (current >= 0) {
        archiveTableView->selectionModel()->setCurrentIndex(model_->index(current, 0), QItemSelectionModel::NoUpdate);
    }
    archiveTableView->verticalScrollBar()->setValue(scrolled);
    tableViewSelectionDidChange();
}

QString PreferencesArchiveViewController::dateText(qint64 created)
{
    // Qt's locales have a short and a long form; the medium form between them is
    // the long date without the weekday and with the month abbreviated, and the
    // long time without its time zone.
    static const QString format = [] {
        const QLocale locale;
        static const QRegularExpression weekday("d{4}[,.]?\\s*");
        static const QRegularExpression zone("\\s*\\bt+\\b");
        QString date = locale.dateFormat(QLocale::LongFormat).remove(weekday).replace("MMMM", "MMM");
        const QString time = locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
        return date.trimmed() + ", " + time;
    }();
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(created), format);
}
