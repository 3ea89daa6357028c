#pragma once

#include "core/Copy.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStringList>
#include <optional>

// The loaded copies, newest first: the one list the windows show. Every change
// goes through one of its operations, each of which tells views through the
// model's own signals (rows inserted, moved, removed, data changed, reset) and
// then tells what happened to the collection (copiesAdded, copyBumped,
// copiesDeleted). Main thread only.
class CopyHistory : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        CopyRole = Qt::UserRole + 1, // the CopyRef
        DigestRole,
        CreatedRole, // whole seconds since 1970
        PinnedRole,  // bool
    };

    explicit CopyHistory(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The copies in row order, for work over all of them (search, the archive).
    const QList<CopyRef>& copies() const { return copies_; }
    bool isEmpty() const { return copies_.isEmpty(); }
    // Null outside the rows.
    CopyRef copyAt(int row) const;
    // The row of the copy with the digest; nothing when it is not loaded.
    std::optional<int> rowOf(const QString& md5) const;

    // Shows `copies` (newest first) from scratch, as the first load does, with
    // the digests of the pinned copies.
    void load(QList<CopyRef> copies, const QStringList& pinned = {});
    // The first load in two steps: the newest copies, shown at once, and then
    // the older rest of them, read meanwhile. A copy of `rest` that came in
    // meanwhile (merged, bumped) is listed already, and one deleted meanwhile
    // stays out; the rest is no news, so only views hear of it.
    void loadFirstRows(QList<CopyRef> newest, const QStringList& pinned = {});
    void loadRest(QList<CopyRef> rest);
    bool isPinned(const QString& md5) const { return pinned_.contains(md5); }
    // Stored copies were pinned or unpinned; their rows change.
    void setPinned(const QStringList& digests, bool pinned);
    // Puts the copies of a stored batch in their places by date; a copy whose
    // digest is loaded already (brought in by a bump meanwhile) is skipped.
    // Answers the copies that came in.
    QList<CopyRef> merge(const QList<CopyRef>& batch);
    // A copy copied again at `now` comes to the top; `stored`, read from the
    // store, comes in at the top when the copy was not loaded. Answers the
    // copy's former row; nothing when it was not loaded.
    std::optional<int> bump(const QString& md5, qint64 now, const std::optional<Copy>& stored);
    // Copies that left the store leave the rows; one that was not loaded is
    // told of with its digest alone. `copy` may be a copy the rows no longer
    // hold; answers its former row.
    std::optional<int> remove(const Copy& copy);
    // With `newestCreated`, none of them was created later: the rows of newer
    // copies, at the top, are not looked through.
    void remove(const QStringList& digests, std::optional<qint64> newestCreated = std::nullopt);
    // Every copy left the store: `digests` are all the store held.
    void clear(const QStringList& digests);
    // Copies dated after `now` are dated `now`, and the rows keep their order by date.
    void clampDates(qint64 now);

signals:
    // What happened to the collection, once the rows show it: new copies
    // merged, a copy copied again and now the newest, copies that left the
    // store (one older than the loaded months carries its digest alone).
    void copiesAdded(const QList<CopyRef>& copies);
    void copyBumped(const CopyRef& copy);
    void copiesDeleted(const QList<Copy>& copies);
    void pinsChanged();

private:
    void noteDeleted(const QString& md5);

    QList<CopyRef> copies_;
    // Between loadFirstRows and loadRest: the digests deleted meanwhile.
    std::optional<QSet<QString>> deletedBeforeRest_;
    QSet<QString> pinned_;
};
