#pragma once

#include "windows/CopyTableCellView.h"

#include <QString>
#include <functional>
#include <optional>

// One row of the paste history: what a row of the main list shows, in the
// selected colours while `isHighlighted`. The list names the selected copy's
// digest in an updateHistoryTableCell notification; the cell of the selected copy
// highlights, the one highlighted before goes back to the normal colours.
class HistoryTableCellView : public CopyTableCellView {
    Q_OBJECT
public:
    // `chosen` tells whether a digest is the selected copy's, so that a cell made
    // for it later (the row scrolled back into view) shows highlighted at once.
    HistoryTableCellView(TaskManager& tm, std::function<bool(const QString&)> chosen, QObject* parent = nullptr);
    ~HistoryTableCellView() override;

    void configure(const CopyRef& copy) override;

    bool isHighlighted = false;

private:
    void highlight();

    std::function<bool(const QString&)> chosen_;
    std::optional<NotificationCenter::Token> _ob;
};

// Paints the rows of the paste history with the main list's cell painting, a
// faint border around each row, and the short nudge that confirms a copy back.
class HistoryTableCellDelegate : public CopyTableCellDelegate {
    Q_OBJECT
public:
    explicit HistoryTableCellDelegate(TaskManager& tm, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The digest of the selected copy; none while no row is selected.
    std::optional<QString> chosenDigest;
    // The row drawn this far to the left of its place; none when no row is.
    void setNudge(int row, int offset);
    int nudgedRow() const { return nudgedRow_; }

protected:
    CopyTableCellView* makeCell() override;
    bool isHighlighted(const QModelIndex& index, const CopyTableCellView& cell,
                       const QAbstractItemView* view) const override;

private:
    int nudgedRow_ = -1;
    int nudgeOffset_ = 0;
};
