#include "platform/ClipboardBackend.h"

#include "base/Logging.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/WaylandPasteboard.h"

#include <QCoreApplication>

ClipboardBackend ClipboardBackend::choose()
{
    ClipboardBackend backend;
    const WaylandPasteboard::Protocol protocol = WaylandPasteboard::offeredProtocol();
    if (protocol != WaylandPasteboard::Protocol::None) {
        backend.kind_ = Kind::WaylandDataControl;
        qCInfo(lcPlatform).noquote() << "clipboard: Wayland, " + WaylandPasteboard::protocolName(protocol);
        return backend;
    }
    const bool onWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool hasX11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (onWayland) {
        // GNOME's compositor passes every Wayland copy on to Xwayland at once;
        // others (weston) only when an X11 window gets the focus.
        const bool passesCopiesToX11 =
            qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':').contains("GNOME", Qt::CaseInsensitive);
        if (!hasX11) {
            backend.limitation_ = QCoreApplication::translate(
                "ClipboardBackend", "This desktop does not let Quillo watch its clipboard (no "
                                    "data-control protocol) and offers no Xwayland: Quillo "
                                    "sees only what its own window is shown.");
        } else if (passesCopiesToX11) {
            backend.limitation_ = QCoreApplication::translate(
                "ClipboardBackend",
                "This desktop does not let Quillo watch its clipboard (no data-control protocol). Quillo reads it "
                "through Xwayland, which sees every copy, but cannot tell which Wayland program made one: the "
                "application filter applies to X11 programs only.");
        } else {
            backend.limitation_ = QCoreApplication::translate(
                "ClipboardBackend", "This desktop does not let Quillo watch its clipboard (no "
                                    "data-control protocol). Quillo reads it through Xwayland "
                                    "and sees copies made in Wayland programs only when an "
                                    "X11 window has the focus.");
        }
        qCInfo(lcPlatform).noquote() << backend.limitation_;
        // On Wayland, Qt sees the clipboard only while Quillo's own window has
        // the focus, and no window of another program: the program runs on
        // X11, where Xwayland passes the desktop's copies on, even when Qt
        // was asked for Wayland. A platform of another kind (offscreen) stays.
        const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
        if (hasX11 && (asked.isEmpty() || asked.startsWith("wayland"))) {
            if (!asked.isEmpty()) {
                qCInfo(lcPlatform).noquote()
                    << "Quillo runs on X11 through Xwayland instead of " + asked + ", to read the clipboard";
            }
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    backend.kind_ = hasX11 ? Kind::X11 : Kind::QtClipboard;
    return backend;
}

std::unique_ptr<Pasteboard> ClipboardBackend::makePasteboard() const
{
    if (kind_ == Kind::WaylandDataControl) {
        auto wayland = std::make_unique<WaylandPasteboard>();
        if (wayland->isConnected()) {
            return wayland;
        }
        qCWarning(lcPlatform).noquote() << "failed to watch the Wayland clipboard: falling back to Qt's clipboard";
    }
    return std::make_unique<ClipboardPasteboard>();
}
