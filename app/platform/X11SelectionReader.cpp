#include "platform/X11SelectionReader.h"

#include "platform/X11Connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <poll.h>

namespace {
// A list of targets is a few dozen atoms; a longer one is taken in part.
constexpr qsizetype kMaxTargetListBytes = 64 * 1024;
constexpr qsizetype kMaxTargets = 256;
// Names the reader remembers: a hostile owner that offers new atoms with every
// change makes it start over, not grow.
constexpr qsizetype kMaxKnownAtoms = 4096;
} // namespace

X11SelectionReader::X11SelectionReader(std::chrono::milliseconds timeout) : timeout_(timeout)
{
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;
    clipboard_ = atom("CLIPBOARD");
    property_ = atom("QUILLO_SELECTION");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    replaceWindow();
}

X11SelectionReader::~X11SelectionReader()
{
    if (connection_) {
        xcb_disconnect(connection_);
    }
}

bool X11SelectionReader::isConnected() const
{
    return connection_ != nullptr;
}

bool X11SelectionReader::isPseudoTarget(const QString& target)
{
    static const QStringList targets = {
        "TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",           "BITMAP",
        "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "application/x-qt-image", "text/x-moz-url"};
    return targets.contains(target);
}

QStringList X11SelectionReader::targets()
{
    const std::lock_guard lock(mutex_);
    QStringList names;
    const std::optional<Property> list = connection_ ? convert(targets_, kMaxTargetListBytes) : std::nullopt;
    if (!list || list->type != XCB_ATOM_ATOM) {
        return names;
    }
    const auto* first = reinterpret_cast<const xcb_atom_t*>(list->bytes.constData());
    const QList<xcb_atom_t> atoms(first,
                                  first + std::min(kMaxTargets, list->bytes.size() / qsizetype(sizeof(xcb_atom_t))));
    learnAtomNames(atoms);
    for (const xcb_atom_t atom : atoms) {
        const QString name = names_.value(atom);
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

std::optional<QByteArray> X11SelectionReader::read(const QString& target, qsizetype maxBytes)
{
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::nullopt;
    }
    const std::optional<Property> property = convert(atom(target), maxBytes);
    if (!property) {
        return std::nullopt;
    }
    if (property->type == incr_) {
        // The owner announces at least how much it is going to send.
        uint32_t announced = 0;
        if (property->bytes.size() >= qsizetype(sizeof(announced))) {
            std::memcpy(&announced, property->bytes.constData(), sizeof(announced));
        }
        return readIncrementally(announced, maxBytes);
    }
    return property->bytes;
}

// ConvertSelection asks the owner to put the target on our window's property and
// to tell us with SelectionNotify; a property of None is a refusal.
std::optional<X11SelectionReader::Property> X11SelectionReader::convert(xcb_atom_t target, qsizetype maxBytes)
{
    if (target == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    xcb_convert_selection(connection_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    const Clock::time_point deadline = Clock::now() + timeout_;
    while (true) {
        const auto event = ownedReply(nextEvent(XCB_SELECTION_NOTIFY, deadline));
        if (!event) {
            replaceWindow();
            return std::nullopt;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notify->requestor != window_ || notify->selection != clipboard_ || notify->target != target) {
            continue;
        }
        if (notify->property == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        return takeProperty(maxBytes);
    }
}

// Deleting the property is also what asks an INCR owner for the next piece. At
// most one 32-bit unit beyond maxBytes is asked for: enough to see that there is
// more. The server keeps a property that was not read to its end: a new window
// takes its place, and the old one takes the rest away with it.
std::optional<X11SelectionReader::Property> X11SelectionReader::takeProperty(qsizetype maxBytes)
{
    const uint32_t units = uint32_t(std::min<qsizetype>(maxBytes / 4 + 1, UINT32_MAX / 4));
    const auto reply = ownedReply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
        nullptr));
    if (!reply) {
        return std::nullopt;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->bytes_after > 0 || length > maxBytes) {
        replaceWindow();
        return std::nullopt;
    }
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return Property{reply->type, QByteArray(value, length)};
}

// The owner puts one piece at a time on the property and waits for us to take
// it; an empty piece ends the transfer. The timeout runs from the last piece.
// A transfer larger than maxBytes is abandoned as soon as that shows: at once
// when the owner announces it, else with the piece that goes beyond.
std::optional<QByteArray> X11SelectionReader::readIncrementally(qsizetype announcedBytes, qsizetype maxBytes)
{
    if (announcedBytes > maxBytes) {
        replaceWindow();
        return std::nullopt;
    }
    QByteArray bytes;
    while (true) {
        const auto event = ownedReply(nextEvent(XCB_PROPERTY_NOTIFY, Clock::now() + timeout_));
        if (!event) {
            replaceWindow();
            return std::nullopt;
        }
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (notify->window != window_ || notify->atom != property_ || notify->state != XCB_PROPERTY_NEW_VALUE) {
            continue;
        }
        const std::optional<Property> piece = takeProperty(maxBytes - bytes.size());
        if (!piece) {
            return std::nullopt;
        }
        if (piece->bytes.isEmpty()) {
            return bytes;
        }
        bytes += piece->bytes;
    }
}

xcb_generic_event_t* X11SelectionReader::nextEvent(uint8_t type, Clock::time_point deadline)
{
    while (!xcb_connection_has_error(connection_)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == type) {
                return event;
            }
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&descriptor, 1, int(left.count()) + 1);
    }
    return nullptr;
}

void X11SelectionReader::replaceWindow()
{
    if (window_ != XCB_NONE) {
        xcb_destroy_window(connection_, window_);
    }
    window_ = xcb_generate_id(connection_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection_);
    // Whatever is still queued belongs to the old window.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);
    }
}

xcb_atom_t X11SelectionReader::atom(const QString& name)
{
    auto found = atoms_.constFind(name);
    if (found == atoms_.constEnd()) {
        found = atoms_.insert(name, internAtom(connection_, name.toUtf8()));
        names_.insert(*found, name);
    }
    return *found;
}

// A new owner's targets are mostly atoms not seen before: their names are asked
// all at once, so that they cost one round trip and not one each.
void X11SelectionReader::learnAtomNames(const QList<xcb_atom_t>& atoms)
{
    if (names_.size() + atoms.size() > kMaxKnownAtoms) {
        names_.clear();
        atoms_.clear();
    }
    QList<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (const xcb_atom_t atom : atoms) {
        const bool known =
            names_.contains(atom)
            || std::any_of(asked.begin(), asked.end(), [atom](const auto& pending) { return pending.first == atom; });
        if (!known) {
            asked.append({atom, xcb_get_atom_name(connection_, atom)});
        }
    }
    for (const auto& [atom, cookie] : asked) {
        const auto reply = ownedReply(xcb_get_atom_name_reply(connection_, cookie, nullptr));
        if (reply) {
            const QString name =
                QString::fromUtf8(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
            names_.insert(atom, name);
            atoms_.insert(name, atom);
        }
    }
}
