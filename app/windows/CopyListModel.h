#pragma once

#include "core/Copy.h"
#include "store/CopyHistory.h"

#include <QAbstractListModel>
#include <QList>
#include <functional>

// The rows of the main list: the history, or a search result. Every change goes
// through reload() or update(), and after each one the rows are handed to
// `shown`. Its copies answer the history's CopyRole.
class CopyListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int CopyRole = CopyHistory::CopyRole;

    explicit CopyListModel(std::function<void(const QList<CopyRef>&)> shown, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    CopyRef copyAt(int row) const;
    // Rows of copies pinned in `history` answer PinnedRole and say so in their
    // accessible text; they change when the pins do.
    void showPinsOf(const CopyHistory& history);

    // Shows `source` from scratch: every row is laid out and drawn anew.
    void reload(const QList<CopyRef>& source);
    // Brings the rows to `source`, telling the view only what changed when that is
    // rows that left, rows that came, or one row that moved to the top; any other
    // change reloads.
    void update(const QList<CopyRef>& source);

private:
    bool moveToTop(const QList<CopyRef>& source);
    bool insertFrom(const QList<CopyRef>& source);
    bool removeMissing(const QList<CopyRef>& source);

    std::function<void(const QList<CopyRef>&)> shown_;
    const CopyHistory* pins_ = nullptr;
    QList<CopyRef> rows_;
};
