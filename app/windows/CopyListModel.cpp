#include "windows/CopyListModel.h"

namespace {
// Beyond this many separate runs of rows, telling the view run by run costs more
// than a reload and shows the same.
constexpr int maxAnnouncedRuns = 64;

// Runs of consecutive positions, in ascending order, as (first, last) pairs.
QList<std::pair<int, int>> runsOf(const QList<int>& positions)
{
    QList<std::pair<int, int>> runs;
    for (int position : positions) {
        if (!runs.isEmpty() && runs.last().second + 1 == position) {
            runs.last().second = position;
        } else {
            runs.append({position, position});
        }
    }
    return runs;
}
} // namespace

CopyListModel::CopyListModel(std::function<void(const QList<CopyRef>&)> shown, QObject* parent)
    : QAbstractListModel(parent), shown_(std::move(shown))
{
}

int CopyListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CopyListModel::data(const QModelIndex& index, int role) const
{
    const CopyRef copy = copyAt(index.row());
    if (!index.isValid() || !copy) {
        return {};
    }
    const bool pinned = pins_ && pins_->isPinned(copy->md5);
    switch (role) {
    case Qt::DisplayRole:
        return copy->content;
    case Qt::AccessibleTextRole:
        return pinned ? tr("%1 (pinned)").arg(copy->content) : copy->content;
    case CopyHistory::PinnedRole:
        return pinned;
    case CopyRole:
        return QVariant::fromValue(copy);
    default:
        return {};
    }
}

void CopyListModel::showPinsOf(const CopyHistory& history)
{
    pins_ = &history;
    connect(&history, &CopyHistory::pinsChanged, this, [this] {
        if (!rows_.isEmpty()) {
            emit dataChanged(index(0), index(int(rows_.size()) - 1), {CopyHistory::PinnedRole, Qt::AccessibleTextRole});
        }
    });
}

CopyRef CopyListModel::copyAt(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_.at(row) : CopyRef();
}

void CopyListModel::reload(const QList<CopyRef>& source)
{
    beginResetModel();
    rows_ = source;
    endResetModel();
    shown_(rows_);
}

void CopyListModel::update(const QList<CopyRef>& source)
{
    if (rows_ == source) {
        shown_(rows_);
        return;
    }
    const bool announced = (source.size() == rows_.size() && moveToTop(source))
                           || (source.size() > rows_.size() && insertFrom(source))
                           || (source.size() < rows_.size() && removeMissing(source));
    if (announced) {
        shown_(rows_);
    } else {
        reload(source);
    }
}

bool CopyListModel::moveToTop(const QList<CopyRef>& source)
{
    const int from = int(rows_.indexOf(source.first()));
    if (from <= 0) {
        return false;
    }
    for (int row = 1; row < source.size(); ++row) {
        if (source.at(row) != rows_.at(row <= from ? row - 1 : row)) {
            return false;
        }
    }
    beginMoveRows({}, from, from, {}, 0);
    rows_.move(from, 0);
    endMoveRows();
    return true;
}

bool CopyListModel::insertFrom(const QList<CopyRef>& source)
{
    // The rows must be `source` in order with some entries left out; those are
    // the ones to insert.
    QList<int> inserted;
    int row = 0;
    for (int position = 0; position < source.size(); ++position) {
        if (row < rows_.size() && rows_.at(row) == source.at(position)) {
            ++row;
        } else {
            inserted.append(position);
        }
    }
    const QList<std::pair<int, int>> runs = runsOf(inserted);
    if (row < rows_.size() || runs.size() > maxAnnouncedRuns) {
        return false;
    }
    // Ascending: each run's positions are already final when it goes in.
    for (const auto& [first, last] : runs) {
        beginInsertRows({}, first, last);
        for (int position = first; position <= last; ++position) {
            rows_.insert(position, source.at(position));
        }
        endInsertRows();
    }
    return true;
}

bool CopyListModel::removeMissing(const QList<CopyRef>& source)
{
    // `source` must be the rows in order with some left out; those go.
    QList<int> removed;
    int position = 0;
    for (int row = 0; row < rows_.size(); ++row) {
        if (position < source.size() && rows_.at(row) == source.at(position)) {
            ++position;
        } else {
            removed.append(row);
        }
    }
    const QList<std::pair<int, int>> runs = runsOf(removed);
    if (position < source.size() || runs.size() > maxAnnouncedRuns) {
        return false;
    }
    // Descending, so the rows of the runs still to go keep their numbers.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        beginRemoveRows({}, run->first, run->second);
        rows_.remove(run->first, run->second - run->first + 1);
        endRemoveRows();
    }
    return true;
}
