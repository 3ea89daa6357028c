#pragma once

#include "platform/Pasteboard.h"

#include <QString>

#include <memory>

// Which clipboard the program works with, chosen once at start: the Wayland
// compositor's own through data-control, else X11 (a plain X session, or
// Xwayland on a Wayland desktop without data-control), else whatever Qt's
// clipboard offers, polled.
class ClipboardBackend {
public:
    enum class Kind { WaylandDataControl, X11, QtClipboard };

    // Decides before the application exists: on a Wayland desktop without
    // data-control it has Qt run on X11 through Xwayland, also when Qt's
    // Wayland platform was asked for.
    static ClipboardBackend choose();

    Kind kind() const { return kind_; }
    // What the user is told once when the desktop's own clipboard cannot be
    // watched; empty when all is well.
    QString limitation() const { return limitation_; }
    // The pasteboard of the chosen kind; needs the application.
    std::unique_ptr<Pasteboard> makePasteboard() const;

private:
    Kind kind_ = Kind::QtClipboard;
    QString limitation_;
};
