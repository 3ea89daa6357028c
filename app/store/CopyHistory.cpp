#include "store/CopyHistory.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {
// Beyond this many separate runs of rows, removing them run by run costs the
// views more than one reset, which shows the same.
constexpr int maxRemovedRuns = 64;

// A deleted copy that was not loaded: its digest is all that is known of it.
Copy digestOnly(const QString& md5)
{
    Copy copy;
    copy.md5 = md5;
    return copy;
}

bool newerFirst(const CopyRef& a, const CopyRef& b)
{
    return a->created > b->created;
}
} // namespace

CopyHistory::CopyHistory(QObject* parent) : QAbstractListModel(parent) {}

int CopyHistory::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(copies_.size());
}

QVariant CopyHistory::data(const QModelIndex& index, int role) const
{
    const CopyRef copy = index.isValid() ? copyAt(index.row()) : CopyRef();
    if (!copy) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return copy->content;
    case CopyRole:
        return QVariant::fromValue(copy);
    case DigestRole:
        return copy->md5;
    case CreatedRole:
        return copy->created;
    case PinnedRole:
        return pinned_.contains(copy->md5);
    default:
        return {};
    }
}

QHash<int, QByteArray> CopyHistory::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(CopyRole, "copy");
    names.insert(DigestRole, "md5");
    names.insert(CreatedRole, "created");
    names.insert(PinnedRole, "pinned");
    return names;
}

CopyRef CopyHistory::copyAt(int row) const
{
    return row >= 0 && row < copies_.size() ? copies_.at(row) : CopyRef();
}

std::optional<int> CopyHistory::rowOf(const QString& md5) const
{
    const auto found =
        std::find_if(copies_.cbegin(), copies_.cend(), [&](const CopyRef& copy) { return copy->md5 == md5; });
    return found == copies_.cend() ? std::nullopt : std::optional<int>(int(found - copies_.cbegin()));
}

void CopyHistory::load(QList<CopyRef> copies, const QStringList& pinned)
{
    deletedBeforeRest_.reset();
    beginResetModel();
    copies_ = std::move(copies);
    pinned_ = QSet<QString>(pinned.cbegin(), pinned.cend());
    endResetModel();
}

void CopyHistory::loadFirstRows(QList<CopyRef> newest, const QStringList& pinned)
{
    load(std::move(newest), pinned);
    deletedBeforeRest_.emplace();
}

void CopyHistory::loadRest(QList<CopyRef> rest)
{
    QSet<QString> left = deletedBeforeRest_.value_or(QSet<QString>());
    deletedBeforeRest_.reset();
    for (const CopyRef& listed : std::as_const(copies_)) {
        left.insert(listed->md5);
    }
    rest.removeIf([&](const CopyRef& copy) { return left.contains(copy->md5); });
    if (rest.isEmpty()) {
        return;
    }
    if (copies_.isEmpty() || copies_.last()->created >= rest.first()->created) {
        beginInsertRows({}, int(copies_.size()), int(copies_.size() + rest.size() - 1));
        copies_.append(rest);
        endInsertRows();
        return;
    }
    // A copy older than the first rows came in meanwhile (from the cloud, say).
    beginResetModel();
    copies_.append(rest);
    std::stable_sort(copies_.begin(), copies_.end(), newerFirst);
    endResetModel();
}

void CopyHistory::noteDeleted(const QString& md5)
{
    if (deletedBeforeRest_) {
        deletedBeforeRest_->insert(md5);
    }
}

void CopyHistory::setPinned(const QStringList& digests, bool pinned)
{
    for (const QString& md5 : digests) {
        if (pinned ? pinned_.contains(md5) : !pinned_.remove(md5)) {
            continue;
        }
        if (pinned) {
            pinned_.insert(md5);
        }
        if (const std::optional<int> row = rowOf(md5)) {
            emit dataChanged(index(*row), index(*row), {PinnedRole});
        }
    }
    emit pinsChanged();
}

QList<CopyRef> CopyHistory::merge(const QList<CopyRef>& batch)
{
    QList<CopyRef> merged;
    for (const CopyRef& copy : batch) {
        // Newest first: a new copy goes in before the copies of its second, at a
        // place found by halving, so that a capture costs the same however many
        // copies are loaded.
        const auto firstNotNewer =
            std::lower_bound(copies_.cbegin(), copies_.cend(), copy->created,
                             [](const CopyRef& listed, qint64 created) { return listed->created > created; });
        const auto firstOlder =
            std::upper_bound(firstNotNewer, copies_.cend(), copy->created,
                             [](qint64 created, const CopyRef& listed) { return created > listed->created; });
        // A batch holds only copies stored new; one that is loaded already was
        // copied again before this merge, and that bump brought it in as a copy
        // at least as new as this one.
        if (std::any_of(copies_.cbegin(), firstOlder,
                        [&](const CopyRef& listed) { return listed->md5 == copy->md5; })) {
            continue;
        }
        const int row = int(firstNotNewer - copies_.cbegin());
        beginInsertRows({}, row, row);
        copies_.insert(row, copy);
        endInsertRows();
        merged.append(copy);
    }
    if (!merged.isEmpty()) {
        emit copiesAdded(merged);
    }
    return merged;
}

std::optional<int> CopyHistory::bump(const QString& md5, qint64 now, const std::optional<Copy>& stored)
{
    const std::optional<int> row = rowOf(md5);
    if (!row) {
        if (stored) {
            beginInsertRows({}, 0, 0);
            copies_.prepend(std::make_shared<Copy>(*stored));
            endInsertRows();
            emit copyBumped(copies_.first());
        }
        return std::nullopt;
    }
    copies_.at(*row)->created = now;
    if (*row != 0) {
        beginMoveRows({}, *row, *row, {}, 0);
        copies_.move(*row, 0);
        endMoveRows();
    }
    emit dataChanged(index(0), index(0), {CreatedRole});
    emit copyBumped(copies_.first());
    return row;
}

std::optional<int> CopyHistory::remove(const Copy& copy)
{
    // `copy` may be the listed copy itself, which leaving the list frees.
    const Copy removed = copy;
    noteDeleted(removed.md5);
    pinned_.remove(removed.md5);
    const std::optional<int> row = rowOf(removed.md5);
    if (row) {
        beginRemoveRows({}, *row, *row);
        copies_.removeAt(*row);
        endRemoveRows();
    }
    emit copiesDeleted({removed});
    return row;
}

void CopyHistory::remove(const QStringList& digests, std::optional<qint64> newestCreated)
{
    // One pass over the rows for any number of digests: a month of the archive
    // can name tens of thousands.
    QSet<QString> unlisted(digests.cbegin(), digests.cend());
    for (const QString& md5 : digests) {
        noteDeleted(md5);
    }
    pinned_.subtract(unlisted);
    QList<Copy> deleted;
    QList<std::pair<int, int>> runs; // ascending (first, last) rows
    const int first =
        newestCreated ? int(std::partition_point(copies_.cbegin(), copies_.cend(),
                                                 [&](const CopyRef& copy) { return copy->created > *newestCreated; })
                            - copies_.cbegin())
                      : 0;
    for (int row = first; row < copies_.size(); ++row) {
        if (!unlisted.remove(copies_.at(row)->md5)) {
            continue;
        }
        deleted.append(*copies_.at(row));
        if (!runs.isEmpty() && runs.last().second + 1 == row) {
            runs.last().second = row;
        } else {
            runs.append({row, row});
        }
    }
    if (runs.size() > maxRemovedRuns) {
        QList<CopyRef> kept;
        kept.reserve(copies_.size() - deleted.size());
        int next = 0;
        for (const auto& [first, last] : std::as_const(runs)) {
            kept.append(copies_.mid(next, first - next));
            next = last + 1;
        }
        kept.append(copies_.mid(next));
        beginResetModel();
        copies_ = std::move(kept);
        endResetModel();
    } else {
        // Descending, so that the rows of the runs still to go keep their numbers.
        for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
            beginRemoveRows({}, run->first, run->second);
            copies_.remove(run->first, run->second - run->first + 1);
            endRemoveRows();
        }
    }
    for (const QString& md5 : std::as_const(unlisted)) {
        deleted.append(digestOnly(md5));
    }
    emit copiesDeleted(deleted);
}

void CopyHistory::clear(const QStringList& digests)
{
    QHash<QString, Copy> loaded;
    for (const CopyRef& copy : std::as_const(copies_)) {
        loaded.insert(copy->md5, *copy);
    }
    beginResetModel();
    copies_.clear();
    pinned_.clear();
    endResetModel();
    QList<Copy> gone;
    for (const QString& md5 : digests) {
        noteDeleted(md5);
        gone.append(loaded.value(md5, digestOnly(md5)));
    }
    emit copiesDeleted(gone);
}

void CopyHistory::clampDates(qint64 now)
{
    if (std::none_of(copies_.cbegin(), copies_.cend(), [&](const CopyRef& copy) { return copy->created > now; })) {
        return;
    }
    beginResetModel();
    for (const CopyRef& copy : std::as_const(copies_)) {
        copy->created = std::min(copy->created, now);
    }
    std::stable_sort(copies_.begin(), copies_.end(), newerFirst);
    endResetModel();
}
