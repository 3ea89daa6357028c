#pragma once

#include <xcb/xcb.h>

#include <QByteArray>

#include <array>
#include <cstdlib>
#include <memory>

// Qt's own connection to the X server, shared by the X11 parts of the platform
// layer. Null when the program does not run on X11 (offscreen, Wayland).
xcb_connection_t* x11Connection();

// A reply of the X server, freed when it goes.
template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> XcbReply<T> ownedReply(T* reply)
{
    return XcbReply<T>(reply, &std::free);
}

// Whether the X server offers the extension of that name.
bool hasExtension(xcb_connection_t* connection, const QByteArray& name);

// The atom of a name (one round trip to the server); XCB_ATOM_NONE on failure.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name);

// Asks the window manager to change `window` (an EWMH client message of `type`,
// sent to the root window).
void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, const QByteArray& type,
                         const std::array<uint32_t, 5>& data);
