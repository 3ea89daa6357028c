#pragma once

class QWidget;

// Whether a top-level window is listed in the taskbar and the pager. A program
// that lives in the tray keeps its windows out of both. Works on X11 (EWMH window
// states); elsewhere it does nothing. The window manager forgets the setting when
// the window is hidden: set it again before each showing.
void setSkipsTaskbar(QWidget* window, bool skip);
