#pragma once

#include "platform/Workspace.h"

#include <memory>

// The X11 desktop: the frontmost application is the window manager's active
// window (or, with no window manager, the window that has the input focus),
// named by its desktop-file id where it gives one, else by its WM_CLASS class.
// Off X11 (offscreen, Wayland) no application is reported.
class X11Workspace : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<FrontmostApplication> frontmostApplication() const override;
    bool knowsFrontmostApplication() const override;

private:
    struct X11;
    std::unique_ptr<X11> x11_;
};
