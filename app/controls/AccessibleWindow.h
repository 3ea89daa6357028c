#pragma once

// Makes the program's own windows (widgets that are windows without being a
// main window, dialog or menu) windows to screen readers too: Qt gives a
// plain widget the role of a client area even when it is a window, which
// AT-SPI passes on as a filler, and screen readers then do not treat it as a
// window they have entered. Safe to call more than once.
void makeWindowsAccessibleAsWindows();
