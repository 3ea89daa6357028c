// A stand-in for a program that hands its clipboard to the clipboard manager as
// it quits, the way GTK and Qt programs do. It owns the clipboard with the given
// targets and serves them; on SIGTERM it converts CLIPBOARD_MANAGER to
// SAVE_TARGETS, serves the manager's requests until the manager answers (ten
// seconds at most, as GTK waits) and exits. With --list it names its targets on
// the request's property, as GTK does; without it the property is None, as Qt
// leaves it ("save everything").
//
//   clipboard_handover [--list] target=text...
//
// Prints "ready" once it owns the clipboard; at exit "saved", "refused" or
// "no manager" / "no answer".

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

xcb_connection_t* connection;
xcb_window_t window;

xcb_atom_t atom(const std::string& name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

struct Target {
    xcb_atom_t atom;
    std::string bytes;
};
std::vector<Target> targets;

void answer(const xcb_selection_request_event_t& request)
{
    static const xcb_atom_t targetsAtom = atom("TARGETS");
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    if (request.target == targetsAtom) {
        std::vector<xcb_atom_t> atoms{targetsAtom};
        for (const Target& target : targets) {
            atoms.push_back(target.atom);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
        notify.property = property;
    }
    for (const Target& target : targets) {
        if (target.atom == request.target) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, target.atom, 8,
                                uint32_t(target.bytes.size()), target.bytes.data());
            notify.property = property;
        }
    }
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
}

// Serves requests until SIGTERM arrives (signal descriptor readable) or, with
// `manager` set, until the manager's answer comes; answers that event.
xcb_generic_event_t* serveUntil(int signals, xcb_atom_t manager, std::chrono::steady_clock::time_point deadline)
{
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST) {
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
            } else if (type == XCB_SELECTION_NOTIFY && manager != XCB_ATOM_NONE
                       && reinterpret_cast<xcb_selection_notify_event_t*>(event)->selection == manager) {
                return event;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection) || std::chrono::steady_clock::now() > deadline) {
            return nullptr;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {signals, POLLIN, 0}};
        poll(fds, signals >= 0 ? 2 : 1, 100);
        if (signals >= 0 && (fds[1].revents & POLLIN)) {
            return nullptr;
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    bool list = false;
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "clipboard_handover: no display\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (argument == "--list") {
            list = true;
        } else if (equals != std::string::npos) {
            targets.push_back({atom(argument.substr(0, equals)), argument.substr(equals + 1)});
        } else {
            std::fprintf(stderr, "usage: clipboard_handover [--list] target=text...\n");
            return 2;
        }
    }
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int signals = signalfd(-1, &mask, 0);

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(connection);
    std::printf("ready\n");
    std::fflush(stdout);

    serveUntil(signals, XCB_ATOM_NONE, std::chrono::steady_clock::time_point::max());

    const xcb_atom_t manager = atom("CLIPBOARD_MANAGER");
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr);
    const bool hasManager = owner && owner->owner != XCB_NONE;
    std::free(owner);
    if (!hasManager) {
        std::printf("no manager\n");
        return 0;
    }
    xcb_atom_t property = XCB_ATOM_NONE;
    if (list) {
        property = atom("HANDOVER_TARGETS");
        std::vector<xcb_atom_t> atoms;
        for (const Target& target : targets) {
            atoms.push_back(target.atom);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
    }
    xcb_convert_selection(connection, window, manager, atom("SAVE_TARGETS"), property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xcb_generic_event_t* answer = serveUntil(-1, manager, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!answer) {
        std::printf("no answer\n");
    } else {
        const bool saved = reinterpret_cast<xcb_selection_notify_event_t*>(answer)->property != XCB_ATOM_NONE;
        std::printf(saved ? "saved\n" : "refused\n");
        std::free(answer);
    }
    std::fflush(stdout);
    xcb_disconnect(connection);
    return 0;
}
