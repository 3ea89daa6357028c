// A stand-in for another program in the end-to-end tests that owns the CLIPBOARD
// and offers exactly the targets it is given, in the given order, as programs
// that are not written with Qt offer them (a Qt owner adds targets of its own and
// cannot name X11 targets such as UTF8_STRING). It answers TARGETS with that list
// and TIMESTAMP with the time it took the clipboard; a target given without
// content is offered but refused. It stays until it is killed or another program
// takes the clipboard. TARGETS is answered whether or not it is in the list.
//
//   offer_owner TARGET[::text | ::@file]...
//
// ("::" and not "=": target names such as text/plain;charset=utf-8 hold "=".)
//
// Prints "ready" once it owns the clipboard.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Target {
    std::string name;
    xcb_atom_t atom = XCB_ATOM_NONE;
    bool hasContent = false;
    std::string content;
};

[[noreturn]] void fail(const std::string& problem)
{
    std::fprintf(stderr, "offer_owner: %s\nusage: offer_owner TARGET[::text | ::@file]...\n", problem.c_str());
    std::exit(2);
}

Target parse(const std::string& argument)
{
    const std::size_t separator = argument.find("::");
    Target target;
    target.name = argument.substr(0, separator);
    if (target.name.empty()) {
        fail("not a target: " + argument);
    }
    if (separator != std::string::npos) {
        target.hasContent = true;
        target.content = argument.substr(separator + 2);
        if (!target.content.empty() && target.content[0] == '@') {
            std::ifstream file(target.content.substr(1), std::ios::binary);
            if (!file) {
                fail("cannot read " + target.content.substr(1));
            }
            target.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    return target;
}

xcb_atom_t intern(xcb_connection_t* connection, const std::string& name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr),
        &std::free);
    if (!reply) {
        fail("cannot intern " + name);
    }
    return reply->atom;
}

// The time stamp of a property change on our window: the time to own the
// selection from, as ICCCM asks.
xcb_timestamp_t serverTime(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_atom_t probe = intern(connection, "OFFER_OWNER_TIME");
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, probe, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool notify = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        const xcb_timestamp_t time = notify ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
        std::free(event);
        if (notify) {
            return time;
        }
    }
    fail("lost the display");
}

} // namespace

int main(int argc, char* argv[])
{
    std::vector<Target> targets;
    for (int i = 1; i < argc; ++i) {
        targets.push_back(parse(argv[i]));
    }
    if (targets.empty()) {
        fail("no targets");
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        fail("cannot open the display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

    const xcb_atom_t clipboard = intern(connection, "CLIPBOARD");
    const xcb_atom_t targetsAtom = intern(connection, "TARGETS");
    const xcb_atom_t timestampAtom = intern(connection, "TIMESTAMP");
    std::map<xcb_atom_t, const Target*> byAtom;
    std::vector<xcb_atom_t> offered;
    for (Target& target : targets) {
        target.atom = intern(connection, target.name);
        byAtom.emplace(target.atom, &target);
        offered.push_back(target.atom);
    }
    // Content is sent in one piece: a test's fixtures are far below the limit.
    const std::size_t maxBytes = std::size_t(xcb_get_maximum_request_length(connection)) * 4 - 1024;
    for (const Target& target : targets) {
        if (target.content.size() > maxBytes) {
            fail("content too large for one piece: " + target.name);
        }
    }

    const xcb_timestamp_t owned = serverTime(connection, window);
    xcb_set_selection_owner(connection, window, clipboard, owned);
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr), &std::free);
    if (!owner || owner->owner != window) {
        fail("could not take the clipboard");
    }
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            std::free(event);
            break; // another program took the clipboard
        }
        if (type != XCB_SELECTION_REQUEST) {
            std::free(event);
            continue;
        }
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        // Obsolete requestors name no property: the target is the property then.
        const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
        bool answered = true;
        const auto found = byAtom.find(request->target);
        if (request->target == targetsAtom) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(offered.size()), offered.data());
        } else if (found == byAtom.end()) {
            answered = false;
        } else if (request->target == timestampAtom) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32,
                                1, &owned);
        } else if (found->second->hasContent) {
            const std::string& content = found->second->content;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                uint32_t(content.size()), content.data());
        } else {
            answered = false;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = answered ? property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection);
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
