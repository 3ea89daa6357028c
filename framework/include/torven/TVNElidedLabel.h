// A label of plain text that shows at most a given number of lines: the text
// wraps at word boundaries (anywhere inside a word too long for a line) and the
// last line shown ends in an ellipsis when the text goes on. It never asks for
// more height than those lines need, so a layout never cuts a line through.
#pragma once

#include "torven/TVNCore.h"

#include <QLabel>
#include <QStringList>

class TORVEN_EXPORT TVNElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TVNElidedLabel(int maxLines, QWidget *parent = nullptr);

    int maxLines() const { return maxLines_; }
    /// The lines shown at the given width of text.
    QStringList shownLines(int width) const;
    /// The lines shown at the label's width now.
    QStringList shownLines() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int verticalMargins() const;

    int maxLines_;
};
