#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>
#include <Qt>

class QPainter;
class QRect;
class QTextDocument;

// Qt chooses a font per character without regard to U+FE0F, so "❤️" or "☀️" come
// out in the monochrome face of the text font. These helpers put the colour emoji
// font first for the emoji runs of a text and leave every other character to the
// text font.
namespace ColorEmoji {

inline const QString family = QStringLiteral("Noto Color Emoji");

// The emoji runs of `text`, each with a format whose font families start with the
// colour emoji font.
QList<QTextLayout::FormatRange> emojiFormats(const QString& text);

// Draws one line of `text` in the painter's font and pen inside `rect`, elided
// with `elide` when it is too wide.
void drawLine(QPainter& painter, const QRect& rect, Qt::Alignment alignment, const QString& text,
              Qt::TextElideMode elide);

// The width `text` takes on one line in `font`.
qreal lineWidth(const QString& text, const QFont& font);

// Gives the emoji runs of a whole document the colour emoji font.
void colorDocument(QTextDocument& document);

} // namespace ColorEmoji
