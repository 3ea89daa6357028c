#include "controls/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace {
QMargins frameMargins(const QWidget& window)
{
    if (window.windowType() == Qt::Popup || window.windowFlags().testFlag(Qt::FramelessWindowHint)) {
        return {};
    }
    if (const QWindow* handle = window.windowHandle(); handle && !handle->frameMargins().isNull()) {
        return handle->frameMargins();
    }
    // Not framed yet: room for a title bar as tall as the style would draw one.
    return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0};
}
} // namespace

namespace ScreenFit {
QRect availableArea(const QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize room(const QWidget& window)
{
    return availableArea(window).size().shrunkBy(frameMargins(window)).expandedTo(QSize(1, 1));
}

void fitToScreen(QWidget& window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty()) {
        return;
    }
    const QSize largest = room(window);
    const bool fixedSize = window.minimumSize() == window.maximumSize();
    window.setMinimumSize(window.minimumSize().boundedTo(largest));
    if (fixedSize) {
        window.setMaximumSize(window.minimumSize());
    }
    const QSize size = window.size().boundedTo(largest);
    const QMargins frame = frameMargins(window);
    const QRect inside = area.marginsRemoved(frame);
    if (!window.testAttribute(Qt::WA_Moved) || inside.contains(QRect(window.geometry().topLeft(), size))) {
        window.resize(size); // where it is, or where the window manager places it
        return;
    }
    const QPoint place(qBound(inside.left(), window.geometry().left(), inside.right() + 1 - size.width()),
                       qBound(inside.top(), window.geometry().top(), inside.bottom() + 1 - size.height()));
    // Moved as a window is, by its frame, so that what is not shifted stays put.
    window.resize(size);
    window.move(window.pos() + (place - window.geometry().topLeft()));
}
} // namespace ScreenFit
