/*
 * Small helpers over Qt's X11 connection: finding the connection, checking extensions, interning
 * atoms and sending EWMH client messages. Each query waits for its reply, and every reply is freed
 * through a unique_ptr with free.
 */
#include "platform/X11Connection.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <memory>

xcb_connection_t* x11Connection()
{
    // qGuiApp is null before a QGuiApplication exists.
    if (!qGuiApp) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The X11 interface is absent on other platforms, such as Wayland or offscreen.
    return x11 ? x11->connection() : nullptr;
}

bool hasExtension(xcb_connection_t* connection, const QByteArray& name)
{
    const auto cookie = xcb_query_extension(connection, name.size(), name.constData());
    const std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
        xcb_query_extension_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->present;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    // only_if_exists is 0, so an unknown name is created as a new atom rather than returned as
    // NONE.
    const auto cookie = xcb_intern_atom(connection, 0, name.size(), name.constData());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, const QByteArray& type,
                         const std::array<uint32_t, 5>& data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = internAtom(connection, type);
    // The five words fill data32 in order.
    std::copy(data.begin(), data.end(), message.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // EWMH has clients address the window manager through the root, with SubstructureRedirect and
    // SubstructureNotify.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}
