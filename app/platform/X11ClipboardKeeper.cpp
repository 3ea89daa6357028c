/*
 * Acts as the X11 clipboard manager on Qt's connection. A hidden input-only window owns
 * CLIPBOARD_MANAGER, and the native event filter answers selection requests to it, notes when the
 * selection is lost, and turns XFixes reports on CLIPBOARD into ownerGone. For a SAVE_TARGETS
 * request, the requestor's target list is read on the GUI thread, the clipboard is read on the
 * save queue within the limits and a deadline, and finishSave answers back on the object's thread.
 * saving_ lets one save run at a time. stopping_, which the queue reads, cuts a running read short
 * and keeps finishSave silent during destruction.
 */
#include "platform/X11ClipboardKeeper.h"

#include "base/Logging.h"
#include "platform/X11Connection.h"
#include "platform/X11SelectionReader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <memory>
#include <xcb/xfixes.h>

namespace {
// A hand-over ends within this, read or not, before the program that waits for
// it gives up (GTK waits ten seconds, Qt five).
constexpr int kSaveMsecs = 4500;
// Targets a requestor may name; more are not read.
constexpr uint32_t kMaxRequestedTargets = 256;

bool isPlainTextTarget(const QString& target)
{
    // Plain-text targets are held to limits.textBytes, and all others to limits.dataBytes.
    return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT"
           || target.startsWith("text/plain");
}
} // namespace

X11ClipboardKeeper::X11ClipboardKeeper() : connection_(x11Connection())
{
    // Without a connection no window is made and no filter is installed; each entry point also
    // checks connection_ and does nothing.
    if (!connection_) {
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    clipboard_ = internAtom(connection_, "CLIPBOARD");
    manager_ = internAtom(connection_, "CLIPBOARD_MANAGER");
    saveTargets_ = internAtom(connection_, "SAVE_TARGETS");
    targets_ = internAtom(connection_, "TARGETS");
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // Qt has agreed on the extension's version for its connection; asking
        // again for another one changes how the server treats Qt's key grabs.
        xfixesEvent_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    }
    // A 1×1 input-only window at -1,-1 that is never mapped. It serves only as the selection
    // owner, as the target of XFixes events and as the manager named in the MANAGER message.
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection_);
    // Installed last, once the window and the atoms exist, because the filter compares events
    // against them.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

// Before Qt's own clipboard goes: with a manager of this very process in place,
// Qt would wait for it to take its clipboard, which it cannot answer then.
X11ClipboardKeeper::~X11ClipboardKeeper()
{
    if (!connection_) {
        return;
    }
    // stopping_ is set before the wait, so a read on the queue skips its remaining targets and the
    // queued finishSave returns without emitting or answering.
    stopping_ = true;
    saveQueue_.waitUntilAllOperationsAreFinished(kSaveMsecs);
    QCoreApplication::instance()->removeNativeEventFilter(this);
    // The role is given up while the window still exists; ownership ends with the window anyway,
    // but this way it ends explicitly.
    giveUpManagerRole();
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
}

void X11ClipboardKeeper::setKeeping(bool on, std::function<Limits()> limits)
{
    // keeping_ and limits_ are stored even without a connection.
    keeping_ = on;
    limits_ = std::move(limits);
    if (!connection_) {
        return;
    }
    if (on) {
        takeManagerRole();
    } else {
        giveUpManagerRole();
    }
    if (xfixesEvent_) {
        // Only the owner's window being destroyed or its client closing are selected; an owner
        // that sets another owner or none on purpose raises no event. A mask of 0 stops the
        // reports.
        const uint32_t gone = XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
        xcb_xfixes_select_selection_input(connection_, window_, clipboard_, on ? gone : 0);
    }
    xcb_flush(connection_);
}

void X11ClipboardKeeper::takeManagerRole()
{
    if (ownsManagerRole_) {
        return;
    }
    const xcb_window_t other = selectionOwner(manager_);
    // Another manager is left in place, and setKeeping still watches the clipboard through XFixes.
    if (other != XCB_NONE) {
        qCInfo(lcPlatform).noquote()
            << QString("another clipboard manager runs (window 0x%1): Quillo leaves programs that quit to it")
                   .arg(other, 0, 16);
        return;
    }
    xcb_set_selection_owner(connection_, window_, manager_, XCB_CURRENT_TIME);
    // The server can refuse ownership without an error, so ownership is read back instead of
    // assumed.
    ownsManagerRole_ = selectionOwner(manager_) == window_;
    if (!ownsManagerRole_) {
        return;
    }
    // Clients that wait for a manager to arrive learn it from the root window.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = root_;
    message.type = internAtom(connection_, "MANAGER");
    // The ICCCM MANAGER layout is timestamp, selection atom and owner window; it goes to the root
    // with StructureNotify, where waiting clients listen.
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = manager_;
    message.data.data32[2] = window_;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
}

void X11ClipboardKeeper::giveUpManagerRole()
{
    // The selection is cleared only while this window still owns it, so a manager that has taken
    // over is not unset.
    if (ownsManagerRole_ && selectionOwner(manager_) == window_) {
        xcb_set_selection_owner(connection_, XCB_NONE, manager_, XCB_CURRENT_TIME);
    }
    ownsManagerRole_ = false;
}

bool X11ClipboardKeeper::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !connection_) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent with SendEvent; it is masked off so sent and real events
    // match alike.
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->owner != window_) {
            return false;
        }
        answerRequest(*request);
        return true;
    }
    if (type == XCB_SELECTION_CLEAR) {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
        if (clear->owner != window_) {
            return false;
        }
        ownsManagerRole_ = false; // another manager took over
        return true;
    }
    // The xfixesEvent_ check keeps error events (type 0) from matching when XFixes is absent.
    if (xfixesEvent_ && type == xfixesEvent_) {
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->window != window_) {
            return false;
        }
        // Looked at once the event has been handled: by then someone may own
        // the clipboard again.
        if (keeping_ && notify->selection == clipboard_) {
            // Queued so that the owner is read after this event's handling, and keeping_ is
            // checked again since it may be off by then.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (keeping_ && selectionOwner(clipboard_) == XCB_NONE) {
                        emit ownerGone();
                    }
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    return false;
}

void X11ClipboardKeeper::answerRequest(const xcb_selection_request_event_t& request)
{
    // A requestor that names no property gets the reply on a property named after the target, as
    // older clients expect.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    // The window owns no other selection than the manager's.
    if (request.target == targets_) {
        // Two 32-bit atoms are written: the only conversions this window supports.
        const xcb_atom_t offered[] = {targets_, saveTargets_};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2,
                            offered);
        notify(request.requestor, request.target, property, request.time);
    } else if (request.target == saveTargets_ && keeping_ && !saving_) {
        startSave({request.requestor, request.property, request.time, selectionOwner(clipboard_)});
    } else {
        // Any other target is refused by answering with property NONE.
        notify(request.requestor, request.target, XCB_ATOM_NONE, request.time);
    }
}

void X11ClipboardKeeper::startSave(const SaveRequest& request)
{
    // Cleared only in finishSave, on the object's thread, once the answer is due.
    saving_ = true;
    // The target list and the limits are read here, on the GUI thread, because the target list
    // comes over Qt's connection and limits_ is only called on this thread. A missing limits_
    // gives default Limits{}.
    const QStringList targets = requestedTargets(request);
    const Limits limits = limits_ ? limits_() : Limits{};
    saveQueue_.addOperation(
        [this, request, targets, limits] {
            const HandedOverClipboard clipboard = readClipboard(targets, limits);
            // finishSave is queued back to the object's thread, so saving_, keeping_ and the
            // signal are touched only there.
            QMetaObject::invokeMethod(
                this, [this, request, clipboard] { finishSave(request, clipboard); }, Qt::QueuedConnection);
        },
        QualityOfService::UserInitiated);
}

// Runs on the save queue.
HandedOverClipboard X11ClipboardKeeper::readClipboard(QStringList targets, const Limits& limits)
{
    if (!reader_) {
        // Made on first use, on the queue, and reused by later saves.
        reader_ = std::make_unique<X11SelectionReader>();
    }
    if (!reader_->isConnected()) {
        return {};
    }
    if (targets.isEmpty()) {
        // An empty list means the requestor named none, so every target the reader reports is
        // tried.
        targets = reader_->targets();
    }
    // The deadline starts when reading starts. Once it expires, the remaining targets are still
    // listed in offered but not read.
    const QDeadlineTimer deadline(kSaveMsecs);
    HandedOverClipboard clipboard;
    qsizetype held = 0;
    for (const QString& target : std::as_const(targets)) {
        if (X11SelectionReader::isPseudoTarget(target) || clipboard.offered.contains(target)) {
            continue;
        }
        // Every target is listed, read or not: what could not be read is known
        // to have been offered.
        clipboard.offered.append(target);
        // For example, with textBytes 1000, dataBytes 5000, totalBytes 6000 and 5500 already held,
        // an image target may take min(5000, 500) = 500 bytes. Once held reaches 6000 the limit is
        // 0 and later targets are only listed.
        const qsizetype limit =
            std::min(isPlainTextTarget(target) ? limits.textBytes : limits.dataBytes, limits.totalBytes - held);
        if (limit <= 0 || stopping_ || deadline.hasExpired()) {
            continue;
        }
        if (std::optional<QByteArray> bytes = reader_->read(target, limit)) {
            // A target the reader returns nothing for stays in offered but not in content.
            held += bytes->size();
            clipboard.content.append({target, *bytes});
        }
    }
    return clipboard;
}

// The clipboard is handed on only while it is still the one that was asked for:
// its owner then, or nobody once that owner has gone.
void X11ClipboardKeeper::finishSave(const SaveRequest& request, const HandedOverClipboard& clipboard)
{
    // Cleared first, so a later request is accepted even if this one is not answered.
    saving_ = false;
    if (stopping_) {
        return;
    }
    const xcb_window_t owner = selectionOwner(clipboard_);
    // For example, if window A owned the clipboard when asked and has since quit, the owner is
    // NONE and the content is current. If program B has taken the clipboard meanwhile, the saved
    // content is dropped and refused.
    const bool current = owner == request.clipboardOwner || owner == XCB_NONE;
    const bool kept = keeping_ && current && !clipboard.content.isEmpty();
    if (kept) {
        emit handedOver(clipboard);
    }
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? saveTargets_ : request.property;
    // The property means the save succeeded; NONE tells the requestor that nothing was kept, which
    // includes an empty read.
    notify(request.requestor, saveTargets_, kept ? property : xcb_atom_t(XCB_ATOM_NONE), request.time);
}

QStringList X11ClipboardKeeper::requestedTargets(const SaveRequest& request) const
{
    QStringList names;
    if (request.property == XCB_ATOM_NONE) {
        return names;
    }
    const auto reply = ownedReply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, request.requestor, request.property, XCB_ATOM_ATOM, 0, kMaxRequestedTargets),
        nullptr));
    // A requestor property that is missing or has another format gives an empty list, so the
    // keeper falls back to all offered targets.
    if (!reply || reply->format != 32) {
        return names;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by four gives the atom count.
    // kMaxRequestedTargets, counted in 32-bit units, caps it at 256.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    QList<xcb_get_atom_name_cookie_t> cookies;
    // All name requests are sent before any reply is awaited, so resolving the names costs one
    // round trip rather than one per atom.
    for (int i = 0; i < count; ++i) {
        cookies.append(xcb_get_atom_name(connection_, atoms[i]));
    }
    for (const xcb_get_atom_name_cookie_t& cookie : std::as_const(cookies)) {
        // Atoms whose names cannot be fetched are dropped from the list.
        if (const auto name = ownedReply(xcb_get_atom_name_reply(connection_, cookie, nullptr))) {
            names.append(
                QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())));
        }
    }
    return names;
}

void X11ClipboardKeeper::notify(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                                xcb_timestamp_t time) const
{
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.requestor = requestor;
    // The answer always names CLIPBOARD_MANAGER, the only selection this window owns.
    event.selection = manager_;
    event.target = target;
    event.property = property;
    event.time = time;
    // A destination window with an empty event mask sends the event to the client that created the
    // requestor window. The flush matters because the requestor may be blocked waiting for this
    // answer.
    xcb_send_event(connection_, 0, requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

xcb_window_t X11ClipboardKeeper::selectionOwner(xcb_atom_t selection) const
{
    const auto reply = ownedReply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    // A failed query reads as no owner.
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
}
