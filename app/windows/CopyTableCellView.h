#pragma once

#include "base/NotificationCenter.h"
#include "core/Copy.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QSet>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class QAbstractItemView;
class TaskManager;

// What one row of the main list shows for its copy: the content line, the length
// line, the relative date and, for files and images, a thumbnail. The texts are
// there as soon as the cell is configured; a thumbnail that is not loaded yet
// comes later from another thread. The cell keeps listening to the notification
// named after its copy's digest for a newer date, thumbnail and size. Cells exist only for the rows on screen and
// pass from copy to copy as the list scrolls; an answer that was asked for
// another copy, or for an earlier configuration, is dropped.
class CopyTableCellView : public QObject {
    Q_OBJECT
public:
    explicit CopyTableCellView(TaskManager& tm, QObject* parent = nullptr);
    ~CopyTableCellView() override;

    // Shows `copy`: clears what belonged to another copy, asks for the texts and
    // the thumbnail, and listens to the copy's digest notifications.
    virtual void configure(const CopyRef& copy);
    // Lets go of the copy: no answer or update reaches the cell afterwards.
    void prepareForReuse();
    // Reports a click on the cell to the list, with the copy's digest.
    void clicked() const;

    const CopyRef& copy() const { return copy_; }

    TaskManager& tm;
    std::optional<QString> md5;
    QString copyContentText;
    Qt::Alignment copyContentAlignment = Qt::AlignLeft;
    qreal copyContentFontSize = 0;
    QString copyLengthText;
    QString copyDateText;
    QImage copyImage;
    bool copyImageHidden = true;

    // What an update changed: the whole row, or only the line of the length and
    // date texts (a date label that moved on).
    enum class Change { Row, DetailLine };

signals:
    // Something the cell shows has changed after it was configured.
    void changed(const Copy* copy, CopyTableCellView::Change change);

private:
    using Update = std::function<void(CopyTableCellView&)>;
    // A function, safe to call from any thread, that applies an update on the main
    // queue as long as the cell still shows the configuration it was made for, and
    // tells when the update changed what the cell shows.
    std::function<void(Update)> writer();
    auto shownBesidesDate() const;
    void clear();
    void subscribe();
    void showThumbnail(const std::optional<QImage>& thumbnail);
    void retryThumbnail();
    QImage workspaceIcon(const QString& path) const;

    CopyRef copy_;
    std::optional<NotificationCenter::Token> _ob;
    quint64 generation_ = 0;
};

// Paints the rows of the main list from the cells of the rows on screen, and the
// two row actions of the row under the pointer: "📋 Copy" at the leading end and
// "Delete 🗑️" at the trailing end.
class CopyTableCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class RowPart { None, Content, LeadingAction, TrailingAction };

    explicit CopyTableCellDelegate(TaskManager& tm, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The cell that shows `copy`; a copy without one gets a free cell configured
    // for it.
    CopyTableCellView* cellForCopy(const CopyRef& copy);
    // Frees the cells of all other copies, ending their subscriptions.
    void keepCellsFor(const QSet<const Copy*>& copies);
    // Configures every cell again (the rows were reloaded).
    void reconfigureCells();
    int cellCount() const { return int(cells_.size()); }
    // The cell that shows `copy`, if it has one.
    const CopyTableCellView* existingCell(const Copy* copy) const { return cells_.value(copy); }

    // The row whose actions show, and where the pointer is, in viewport coordinates.
    void setPointer(const QModelIndex& row, const QPoint& position);
    void hideRowActions();
    bool rowActionsVisible() const { return actionRow_.isValid(); }
    QModelIndex actionRow() const { return actionRow_; }
    // Which part of the row at `rowRect` lies under `position`.
    RowPart partAt(const QModelIndex& row, const QRect& rowRect, const QPoint& position, const QFont& font) const;
    QRect actionRect(const QRect& rowRect, RowPart edge, const QFont& font) const;

    // The line of the length and date texts in the row at `rowRect`.
    QRect detailLineRect(const QRect& rowRect, const QFont& font) const;
    // The part of the view being painted; rows paint only what lies in it. Rows
    // whose dates change together lie apart, so this is the region, not its
    // bounding rectangle. An empty region: all of it.
    void setExposedArea(const QRegion& area) { exposed_ = area; }

signals:
    // The cell of this copy shows something new: that part of its row is to be
    // painted again.
    void cellChanged(const Copy* copy, CopyTableCellView::Change change);

protected:
    // A new cell, owned by the delegate.
    virtual CopyTableCellView* makeCell();
    // Whether the row is drawn in the selected colours: the view's current row.
    virtual bool isHighlighted(const QModelIndex& index, const CopyTableCellView& cell,
                               const QAbstractItemView* view) const;

    TaskManager& tm;

private:
    QString actionTitle(RowPart edge) const;
    // Paints the thumbnail and, inside `textArea`, the texts; a pinned copy's
    // row shows a pin before its length.
    void paintCell(QPainter& painter, const QStyleOptionViewItem& option, const QRect& textArea,
                   const CopyTableCellView& cell, bool pinned) const;
    void paintAction(QPainter& painter, const QStyleOptionViewItem& option, RowPart edge) const;
    bool isExposed(const QRect& area) const;

    QHash<const Copy*, CopyTableCellView*> cells_;
    QList<CopyTableCellView*> reusable_;
    QPersistentModelIndex actionRow_;
    QPoint pointer_;
    QRegion exposed_;
};
