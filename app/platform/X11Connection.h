#pragma once

#include <xcb/xcb.h>

#include <QByteArray>

// Qt's own connection to the X server, shared by the X11 parts of the platform
// layer. Null when the program does not run on X11 (offscreen, Wayland).
xcb_connection_t* x11Connection();

// The atom of a name (one round trip to the server); XCB_ATOM_NONE on failure.
xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name);
