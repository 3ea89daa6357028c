#pragma once

#include <vector>

#include <poll.h>

struct wl_display;
struct wl_registry;

// The waiting half of one round of a Wayland client's event thread, once the
// thread has prepared to read (wl_display_prepare_read): sends what is queued,
// waits in poll for the compositor and the other descriptors (descriptors[0] is
// the connection's and is filled in here; the others' revents are answered) at
// most `waitMs` (-1: no limit), and reads what the compositor sent. False when
// the connection broke.
bool awaitWaylandEvents(wl_display* display, std::vector<pollfd>& descriptors, int waitMs);

// Ends a client's connection once its own objects are destroyed: the registry,
// what is still queued, and the descriptor that wakes its thread.
void closeWaylandConnection(wl_display* display, wl_registry* registry, int wake);
