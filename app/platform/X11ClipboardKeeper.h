#pragma once

#include "base/OperationQueue.h"
#include "platform/ClipboardKeeper.h"

#include <QAbstractNativeEventFilter>

#include <atomic>
#include <memory>
#include <xcb/xcb.h>

class X11SelectionReader;

// The clipboard manager of an X11 session, through Qt's own connection: it owns
// the CLIPBOARD_MANAGER selection, and a program that converts it to
// SAVE_TARGETS (GTK and Qt programs do as they quit) has its clipboard read,
// target by target within the limits, on a reader of its own in the background;
// the program is answered once handedOver() has been dealt with. XFixes reports
// a clipboard whose owner's window or connection went away (ownerGone); an owner
// that gives the clipboard up on purpose is not reported. Where another manager
// holds the selection already, it is left alone and only the owner's going
// away is watched.
class X11ClipboardKeeper : public ClipboardKeeper, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    X11ClipboardKeeper();
    ~X11ClipboardKeeper() override;

    void setKeeping(bool on, std::function<Limits()> limits) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct SaveRequest {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        xcb_window_t clipboardOwner = XCB_NONE; // when the request came
    };

    void answerRequest(const xcb_selection_request_event_t& request);
    void startSave(const SaveRequest& request);
    void finishSave(const SaveRequest& request, const HandedOverClipboard& clipboard);
    // The targets the requestor names on its property; empty: all it offers.
    QStringList requestedTargets(const SaveRequest& request) const;
    HandedOverClipboard readClipboard(QStringList targets, const Limits& limits);
    void notify(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time) const;
    xcb_window_t selectionOwner(xcb_atom_t selection) const;
    void takeManagerRole();
    void giveUpManagerRole();

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_NONE;
    xcb_window_t root_ = XCB_NONE;
    uint8_t xfixesEvent_ = 0; // 0 without XFixes
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    xcb_atom_t saveTargets_ = XCB_ATOM_NONE;
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    bool keeping_ = false;
    bool ownsManagerRole_ = false;
    bool saving_ = false;
    std::function<Limits()> limits_;
    std::unique_ptr<X11SelectionReader> reader_;
    std::atomic<bool> stopping_ = false;
    OperationQueue saveQueue_{"clipboard keeper", OperationQueue::Kind::Background, 1};
};
