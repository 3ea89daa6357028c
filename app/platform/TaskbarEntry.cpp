#include "platform/TaskbarEntry.h"

#include "platform/X11Connection.h"

#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

void setSkipsTaskbar(QWidget* window, bool skip)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window) {
        return;
    }
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipped[] = {internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                  internAtom(connection, "_NET_WM_STATE_SKIP_PAGER")};

    const auto attributes = xcb_get_window_attributes(connection, id);
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> mapped(
        xcb_get_window_attributes_reply(connection, attributes, nullptr), &std::free);
    if (mapped && mapped->map_state != XCB_MAP_STATE_UNMAPPED) {
        // A mapped window asks the window manager: add or remove, from an application.
        sendToWindowManager(connection, id, "_NET_WM_STATE", {skip ? 1u : 0u, skipped[0], skipped[1], 1, 0});
    } else {
        // An unmapped window carries the states it is to be mapped with; Qt adds its
        // own to them when it shows the window.
        const auto cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64);
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &std::free);
        std::vector<xcb_atom_t> states;
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            states.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
        }
        for (const xcb_atom_t atom : skipped) {
            std::erase(states, atom);
            if (skip) {
                states.push_back(atom);
            }
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                            states.data());
    }
    xcb_flush(connection);
}
