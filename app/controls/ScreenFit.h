#pragma once

#include <QRect>

class QWidget;

// Keeps top-level windows within the screen they open on, whatever the scale:
// a size given in logical pixels may be larger than the screen at a scale of 2.
namespace ScreenFit {
// The part of the window's screen that windows may take (without panels).
QRect availableArea(const QWidget& window);
// The largest size the window itself may have there, its frame included.
QSize room(const QWidget& window);
// Shrinks the window (its minimum size and, for a window of fixed size, that
// size too) to the room, and moves a window that was placed back inside the
// area. A window that fits is left as it is.
void fitToScreen(QWidget& window);
} // namespace ScreenFit
