/*
 * A QLabel that wraps its plain text to at most a fixed number of lines and draws those lines
 * itself, ending the last one with an ellipsis when text is left over. shownLines lays the text
 * out with QTextLayout and is used both by paintEvent and by the height-for-width size hints, so
 * the height reported to layouts matches the lines painted, provided both are given the same text
 * width.
 */
#include "torven/TVNElidedLabel.h"

#include <QPainter>
#include <QTextLayout>

// A maxLines of zero or less is clamped to one line.
TVNElidedLabel::TVNElidedLabel(int maxLines, QWidget *parent) : QLabel(parent), maxLines_(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QStringList TVNElidedLabel::shownLines(int width) const
{
    QString text = this->text();
    // QTextLayout breaks lines at QChar::LineSeparator, so each '\n' becomes one before layout.
    text.replace('\n', QChar::LineSeparator);
    if (text.isEmpty() || width <= 0)
        return {};
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // When this is the last allowed line and it does not reach the end of the text, the line
        // holds all the remaining text, flattened to one line and elided. With maxLines 2 and text
        // needing three lines, line one is kept as laid out and line two shows the rest ending in
        // an ellipsis.
        if (lines.size() + 1 == maxLines_ && line.textStart() + line.textLength() < text.size()) {
            // The last line shown takes the rest of the text, elided.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, ' ');
            lines.append(fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QStringList TVNElidedLabel::shownLines() const
{
    return shownLines(contentsRect().width());
}

int TVNElidedLabel::verticalMargins() const
{
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * margin();
}

// The text width subtracts the same margins that paintEvent removes, so both lay out at one width;
// empty text still reserves one line of height.
int TVNElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int textWidth = width - margins.left() - margins.right() - 2 * margin();
    const qsizetype lines = std::max<qsizetype>(1, shownLines(textWidth).size());
    return int(lines) * fontMetrics().lineSpacing() + verticalMargins();
}

QSize TVNElidedLabel::sizeHint() const
{
    const int width = QLabel::sizeHint().width();
    return QSize(width, heightForWidth(width));
}

QSize TVNElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() + verticalMargins());
}

void TVNElidedLabel::paintEvent(QPaintEvent *)
{
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = shownLines(area.width());
    const int lineHeight = fontMetrics().lineSpacing();
    const int height = int(lines.size()) * lineHeight;
    const Qt::Alignment alignment = this->alignment();
    int y = area.top();
    // Bottom alignment ends the block of lines at the area's bottom edge, vertical centring splits
    // the spare height evenly, and anything else starts at the top.
    if (alignment & Qt::AlignBottom)
        y = area.bottom() + 1 - height;
    else if (alignment & Qt::AlignVCenter)
        y = area.top() + (area.height() - height) / 2;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    for (const QString &line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), lineHeight),
                         int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}
