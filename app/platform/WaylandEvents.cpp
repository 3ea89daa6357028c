#include "platform/WaylandEvents.h"

#include <wayland-client.h>

#include <cerrno>

#include <unistd.h>

bool awaitWaylandEvents(wl_display* display, std::vector<pollfd>& descriptors, int waitMs)
{
    // What the socket did not take yet goes once it is writable again.
    const bool flushed = wl_display_flush(display) >= 0 || errno != EAGAIN;
    descriptors[0] = {wl_display_get_fd(display), short(POLLIN | (flushed ? 0 : POLLOUT)), 0};
    if (poll(descriptors.data(), descriptors.size(), waitMs) < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        return false;
    }
    if (descriptors[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        return wl_display_read_events(display) >= 0;
    }
    wl_display_cancel_read(display);
    return true;
}

void closeWaylandConnection(wl_display* display, wl_registry* registry, int wake)
{
    if (display) {
        if (registry) {
            wl_registry_destroy(registry);
        }
        wl_display_flush(display);
        wl_display_disconnect(display);
    }
    if (wake >= 0) {
        close(wake);
    }
}
