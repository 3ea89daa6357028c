#pragma once

#include "platform/Workspace.h"

#include <memory>

// A Wayland desktop whose compositor lists its windows to clients
// (zwlr_foreign_toplevel_manager_v1, offered by sway and other wlroots
// compositors): the frontmost application is the activated window's app id,
// for native and Xwayland windows alike. The list is followed on a connection
// and thread of its own. What other clients can make it hold is bounded: windows
// past kMaxToplevels are not followed, and an app id longer than kMaxAppIdBytes
// names no application.
class WaylandWorkspace : public Workspace {
public:
    static constexpr size_t kMaxToplevels = 4096;
    static constexpr size_t kMaxAppIdBytes = 512;

    WaylandWorkspace();
    ~WaylandWorkspace() override;

    // Connected to a compositor that lists its windows, and not lost since.
    bool knowsFrontmostApplication() const override;
    std::optional<FrontmostApplication> frontmostApplication() const override;

private:
    struct Toplevels;
    std::unique_ptr<Toplevels> toplevels_;
};
