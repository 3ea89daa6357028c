#pragma once

#include "platform/ClipboardContent.h"
#include "platform/Pasteboard.h"

#include <chrono>
#include <memory>
#include <utility>

// The clipboard of a Wayland desktop through the compositor's data-control
// protocol (ext_data_control_v1, else wlr_data_control_unstable_v1): every new
// selection is seen and read, and the selection is set, with no window and no
// keyboard focus. The program's own connection to the compositor is serviced on
// a thread of its own, which also serves what the program put on the clipboard;
// reads may run on any thread. The primary selection is left alone.
//
// Reads go through pipes and keep the X11 reader's bounds: a read gives up when
// the owner is silent for the timeout, when the whole transfer takes longer
// than a fixed ceiling, and as soon as it is larger than the caller's size.
// Reads of a selection that has since been replaced answer nothing.
//
// The change count moves once for each selection another program sets (or
// clears) and once for each change of our own, with the same rule as on X11:
// content written right after our own clearing keeps the count the clearing
// answered. The compositor tells us of our own selections too; those are known
// by a private type our sources offer, and not counted. changed() is emitted
// on the main thread for the changes of other programs.
class WaylandPasteboard : public Pasteboard {
    Q_OBJECT
public:
    enum class Protocol { None, Ext, Wlr };

    // The data-control protocol the compositor of WAYLAND_DISPLAY offers with a
    // seat; None without one, or when it cannot be reached. Needs no application.
    static Protocol offeredProtocol();
    static QString protocolName(Protocol protocol);

    explicit WaylandPasteboard(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500),
                               QObject* parent = nullptr);
    ~WaylandPasteboard() override;

    // Whether the compositor's clipboard is reachable: connected, bound and not
    // lost since.
    bool isConnected() const;
    Protocol protocol() const;

    int changeCount() const override;
    bool reportsChanges() const override;
    std::unique_ptr<PasteboardOffer> currentOffer() const override;
    int clearContents() override;
    bool writeString(const QString& text) override;
    bool writeFileURLs(const QList<QUrl>& urls) override;
    bool writeImageFile(const QUrl& file, const QByteArray& png) override;
    bool writeTargets(const QList<std::pair<QString, QByteArray>>& targets) override;

private:
    struct Connection;

    ClipboardContent content() const;
    bool write(const QList<std::pair<QString, QByteArray>>& targets);

    std::unique_ptr<Connection> connection_;
};
