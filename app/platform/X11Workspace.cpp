#include "platform/X11Workspace.h"

#include "platform/X11Connection.h"

#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>

namespace {

template <typename T> std::unique_ptr<T, decltype(&std::free)> owned(T* reply)
{
    return {reply, &std::free};
}

// A text property such as _GTK_APPLICATION_ID; empty when the window has none.
QString textProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    const auto reply = owned(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

xcb_get_property_cookie_t askTextProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom)
{
    return xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
}

std::optional<QString> wmClass(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    xcb_icccm_get_wm_class_reply_t reply;
    if (!xcb_icccm_get_wm_class_reply(connection, cookie, &reply, nullptr)) {
        return std::nullopt;
    }
    const QString className = QString::fromLocal8Bit(reply.class_name);
    xcb_icccm_get_wm_class_reply_wipe(&reply);
    return className;
}

} // namespace

struct X11Workspace::X11 {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    int screen = 0;
    xcb_atom_t gtkApplicationId = XCB_ATOM_NONE;
    xcb_atom_t kdeDesktopFile = XCB_ATOM_NONE;

    ~X11() { xcb_ewmh_connection_wipe(&ewmh); }

    // The window manager's active window; None while it switches windows or
    // when nothing is active. With no window manager, the input focus.
    xcb_window_t frontWindow()
    {
        const auto activeCookie = xcb_ewmh_get_active_window(&ewmh, screen);
        const auto managerCookie = xcb_ewmh_get_supporting_wm_check(&ewmh, ewmh.screens[screen]->root);
        const auto focusCookie = xcb_get_input_focus(connection);
        xcb_window_t active = XCB_NONE;
        const bool hasActive = xcb_ewmh_get_active_window_reply(&ewmh, activeCookie, &active, nullptr);
        xcb_window_t manager = XCB_NONE;
        const bool managed = xcb_ewmh_get_supporting_wm_check_reply(&ewmh, managerCookie, &manager, nullptr);
        const auto focus = owned(xcb_get_input_focus_reply(connection, focusCookie, nullptr));
        if (hasActive || managed) {
            return active;
        }
        if (!focus || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
            return XCB_NONE;
        }
        return focus->focus;
    }

    // The window's application: the first window from it up to the root that
    // carries WM_CLASS (focus may rest on an application's inner window).
    std::optional<FrontmostApplication> application(xcb_window_t window)
    {
        while (window != XCB_NONE) {
            // All that is asked of a window goes out at once: one round trip each,
            // which counts while the server is busy drawing.
            const auto classCookie = xcb_icccm_get_wm_class(connection, window);
            const auto gtkCookie = askTextProperty(connection, window, gtkApplicationId);
            const auto kdeCookie = askTextProperty(connection, window, kdeDesktopFile);
            const auto treeCookie = xcb_query_tree(connection, window);
            const auto className = wmClass(connection, classCookie);
            const std::optional<QString> desktopId =
                desktopFileId({textProperty(connection, gtkCookie), textProperty(connection, kdeCookie)});
            const auto tree = owned(xcb_query_tree_reply(connection, treeCookie, nullptr));
            if (className) {
                return FrontmostApplication{desktopId.value_or(*className), *className};
            }
            window = tree ? tree->parent : XCB_NONE;
        }
        return std::nullopt;
    }

    // The desktop file the GTK or KDE property names, without ".desktop".
    static std::optional<QString> desktopFileId(const QStringList& ids)
    {
        for (const QString& named : ids) {
            const QString id = withoutDesktopSuffix(named);
            if (!id.isEmpty()) {
                return id;
            }
        }
        return std::nullopt;
    }
};

X11Workspace::X11Workspace()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection) {
        return;
    }
    xcb_ewmh_connection_t ewmh{};
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr)) {
        return; // the library has released what it set up
    }
    auto x11 = std::make_unique<X11>();
    x11->connection = connection;
    x11->ewmh = ewmh;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &x11->screen) == 0 || x11->screen >= x11->ewmh.nb_screens) {
        x11->screen = 0;
    }
    std::free(host);
    x11->gtkApplicationId = internAtom(connection, "_GTK_APPLICATION_ID");
    x11->kdeDesktopFile = internAtom(connection, "_KDE_NET_WM_DESKTOP_FILE");
    x11_ = std::move(x11);
}

X11Workspace::~X11Workspace() = default;

std::optional<FrontmostApplication> X11Workspace::frontmostApplication() const
{
    if (!x11_) {
        return std::nullopt;
    }
    return x11_->application(x11_->frontWindow());
}

bool X11Workspace::knowsFrontmostApplication() const
{
    return x11_ != nullptr;
}
