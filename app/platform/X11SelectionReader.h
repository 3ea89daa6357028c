#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// Reads the CLIPBOARD selection over a connection of its own, so that any thread
// may read and no read waits on Qt's event loop. Each request to the owner gives
// up after a timeout: an owner that stopped answering costs that long and
// answers nothing. Large content arrives in pieces (INCR) and is read whole, up to
// a size the caller gives: a transfer that grows past it is abandoned at once, so
// what a read holds stays within that size. One read runs at a time; the reader
// may be shared between threads.
//
// An owner in this same process is answered by Qt on the main thread: reading
// our own selection from the main thread only ends with the timeout.
class X11SelectionReader {
public:
    // Connects to the display Qt uses; isConnected() tells whether that worked.
    explicit X11SelectionReader(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    bool isConnected() const;

    // Targets that describe the selection instead of holding content: the ICCCM
    // ones, the alias Qt adds for any image it can convert, and the UTF-16 twin
    // of text/uri-list that Qt and browsers offer next to it.
    static bool isPseudoTarget(const QString& target);

    // The names of the owner's targets in its order; empty when nobody owns the
    // clipboard or the owner does not answer.
    QStringList targets();

    // The content of one target; nullopt when the owner refuses, does not answer or
    // offers more than maxBytes.
    std::optional<QByteArray> read(const QString& target, qsizetype maxBytes);

private:
    using Clock = std::chrono::steady_clock;

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        QByteArray bytes;
    };

    std::optional<Property> convert(xcb_atom_t target, qsizetype maxBytes);
    // Reads and deletes the property; nullopt when it holds more than maxBytes.
    std::optional<Property> takeProperty(qsizetype maxBytes);
    std::optional<QByteArray> readIncrementally(qsizetype announcedBytes, qsizetype maxBytes);
    // The next event of the given type, or null when none arrives before the
    // deadline; events of other types are dropped.
    xcb_generic_event_t* nextEvent(uint8_t type, Clock::time_point deadline);
    // A new window for the next request: answers that come late go to the old one.
    void replaceWindow();
    xcb_atom_t atom(const QString& name);
    void learnAtomNames(const QList<xcb_atom_t>& atoms);

    std::mutex mutex_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_window_t root_ = XCB_NONE;
    std::chrono::milliseconds timeout_;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE; // where owners put what we ask for
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    QHash<QString, xcb_atom_t> atoms_;
    QHash<xcb_atom_t, QString> names_;
};
