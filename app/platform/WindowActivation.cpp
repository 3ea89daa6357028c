/*
 * Brings a window forward through Qt and, on X11, through EWMH client messages on Qt's connection;
 * it also tells whether a window holds the focus and whether the platform is Wayland. bringToFront
 * reads the current desktop first, so that the window is moved there before it is activated.
 */
#include "platform/WindowActivation.h"

#include "platform/X11Connection.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {
// The desktop the user is on: the root window's _NET_CURRENT_DESKTOP.
std::optional<uint32_t> currentDesktop(xcb_connection_t* connection)
{
    // The root window of the first screen in the connection's setup.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto cookie =
        xcb_get_property(connection, 0, root, internAtom(connection, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // If the property is unset, of another format, or shorter than one 32-bit value, no desktop is
    // known and no _NET_WM_DESKTOP is sent.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}
} // namespace

void bringToFront(QWidget* window)
{
    if (!window) {
        return;
    }
    // Only the minimised bit is cleared, so a maximised or full-screen window keeps that state.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();

    xcb_connection_t* connection = x11Connection();
    // Off X11 there is no connection, and the Qt calls above are all that happens.
    if (!connection) {
        return;
    }
    const auto id = xcb_window_t(window->winId());
    // Source 2: the request comes from the user through a pager, not from a
    // program that wants attention; the time is unknown.
    if (const std::optional<uint32_t> desktop = currentDesktop(connection)) {
        sendToWindowManager(connection, id, "_NET_WM_DESKTOP", {*desktop, 2, 0, 0, 0});
    }
    sendToWindowManager(connection, id, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0, 0, 0});
    // No reply is awaited, so the messages are flushed now rather than left in the buffer.
    xcb_flush(connection);
}

bool isKeyWindow(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    // The handle is null for a widget with no native window, and then only Qt's activation counts.
    return window->isVisible() && (window->isActiveWindow() || (handle && handle == QGuiApplication::focusWindow()));
}

bool compositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith("wayland");
}
