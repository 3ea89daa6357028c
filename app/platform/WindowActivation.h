#pragma once

class QWidget;

// Brings a top-level window to the user: shown, out of the minimised state, onto
// the desktop the user is on, raised and focused. On X11 it also asks the window
// manager directly (EWMH _NET_WM_DESKTOP and _NET_ACTIVE_WINDOW, as a pager
// does), since a manager may keep a program from raising itself; elsewhere Qt's
// own requests are all there is.
void bringToFront(QWidget* window);

// Whether the window holds the keyboard focus. Asks the window system's focus as
// well as Qt's widget activation, which can miss a focus change the window
// manager made.
bool isKeyWindow(const QWidget* window);

// Whether the compositor alone places windows and the pointer's position is
// unknown to programs (Wayland).
bool compositorPlacesWindows();
