#include "platform/WaylandPasteboard.h"

#include "base/Logging.h"
#include "platform/WaylandEvents.h"
#include "platform/X11SelectionReader.h"

#include "ext-data-control-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include <wayland-client.h>

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Targets = QList<std::pair<QString, QByteArray>>;

// The two data-control protocols have the same requests and events, in the same
// order and with the same arguments: one body of code speaks either, given the
// protocol's interfaces.
struct DataControl {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
};
const DataControl extDataControl{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                                 &ext_data_control_source_v1_interface};
const DataControl wlrDataControl{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                                 &zwlr_data_control_source_v1_interface};

// Request opcodes, per interface, shared by both protocols.
enum ManagerRequest : uint32_t { kCreateDataSource = 0, kGetDataDevice = 1, kDestroyManager = 2 };
enum DeviceRequest : uint32_t { kSetSelection = 0, kDestroyDevice = 1 };
enum SourceRequest : uint32_t { kOfferType = 0, kDestroySource = 1 };
enum OfferRequest : uint32_t { kReceive = 0, kDestroyOffer = 1 };

// What one owner's offer may make us hold: the names of its types.
constexpr qsizetype kMaxTypes = 256;
constexpr size_t kMaxTypeNameBytes = 1024;
// A read gives up after this long however steadily the owner sends.
constexpr auto kMaxReadTime = std::chrono::seconds(20);
// Serving our own content: a program that asks for it and stops reading is let
// go after this long, and at most this many are served at once (the oldest goes).
constexpr auto kServeTimeout = std::chrono::seconds(5);
constexpr size_t kMaxServed = 16;
constexpr qsizetype kPipeChunk = 64 * 1024;

// Our sources offer one type of this name beside their content, ending in the
// process id and the write's serial: the compositor's report of a selection
// that carries it is our own write coming back.
const QString kOwnTypePrefix = QStringLiteral("application/x-quillo-owner-");

const QString plainText = QStringLiteral("public.utf8-plain-text");

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET");
}

// The globals a data-control client needs, as the registry announces them.
struct Globals {
    uint32_t seat = 0;
    uint32_t ext = 0;
    uint32_t wlr = 0;

    WaylandPasteboard::Protocol protocol() const
    {
        if (!seat) {
            return WaylandPasteboard::Protocol::None;
        }
        return ext   ? WaylandPasteboard::Protocol::Ext
               : wlr ? WaylandPasteboard::Protocol::Wlr
                     : WaylandPasteboard::Protocol::None;
    }
};

void announceGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    const std::string_view announced(interface);
    if (announced == wl_seat_interface.name && !globals->seat) {
        globals->seat = name;
    } else if (announced == ext_data_control_manager_v1_interface.name) {
        globals->ext = name;
    } else if (announced == zwlr_data_control_manager_v1_interface.name) {
        globals->wlr = name;
    }
}

void removeGlobal(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener{announceGlobal, removeGlobal};

// Listeners in the layout libwayland calls them, events in protocol order.
struct DeviceListener {
    void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct OfferListener {
    void (*offer)(void*, wl_proxy*, const char*);
};
struct SourceListener {
    void (*send)(void*, wl_proxy*, const char*, int32_t);
    void (*cancelled)(void*, wl_proxy*);
};

template <typename Listener> void listen(wl_proxy* proxy, const Listener& listener, void* data)
{
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

void destroyProxy(wl_proxy* proxy, uint32_t destructor)
{
    wl_proxy_marshal_flags(proxy, destructor, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// A write to a pipe whose reader has gone raises SIGPIPE in the writing thread;
// the serving thread blocks it and takes the pending one away here.
void dropPendingBrokenPipe()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    const timespec now{};
    sigtimedwait(&brokenPipe, nullptr, &now);
}

Targets textTargets(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return {{"text/plain;charset=utf-8", utf8}, {"text/plain", utf8}, {"UTF8_STRING", utf8}};
}

Targets fileTargets(const QList<QUrl>& urls)
{
    QByteArray list;
    for (const QUrl& url : urls) {
        list += url.toEncoded() + "\r\n";
    }
    return {{"text/uri-list", list}, {"x-special/gnome-copied-files", ClipboardContent::copiedFilesList(urls)}};
}

} // namespace

struct WaylandPasteboard::Connection {
    struct Offer {
        wl_proxy* proxy = nullptr;
        QStringList types;
        QString ownType; // set when the offer is our own source's
    };
    struct Source {
        wl_proxy* proxy = nullptr;
        QString ownType;
        Targets targets;
    };
    struct Transfer {
        int fd = -1;
        QByteArray bytes;
        qsizetype written = 0;
        Clock::time_point deadline;
    };
    enum class OwnWrite { None, Content, Cleared };

    WaylandPasteboard* owner;
    std::chrono::milliseconds timeout;
    Protocol protocol = Protocol::None;
    const DataControl* dataControl = nullptr;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stopping = false;
    std::atomic<bool> lost = true;
    std::atomic<int> count = 0;
    const QString ownPrefix = kOwnTypePrefix + QString::number(getpid()) + "-";

    // Guards what follows; every dispatch of events holds it.
    mutable std::mutex mutex;
    bool started = false;
    std::vector<std::unique_ptr<Offer>> offers; // in the order they were introduced
    Offer* selection = nullptr;
    Offer* primary = nullptr;
    quint64 generation = 0; // moves with every selection
    std::vector<std::unique_ptr<Source>> sources;
    std::deque<wl_callback*> pendingClears; // our clearings the compositor has not reported
    OwnWrite ownWrite = OwnWrite::None;
    quint64 serial = 0;

    std::vector<Transfer> transfers; // the serving thread's own

    Connection(WaylandPasteboard* owner, std::chrono::milliseconds timeout) : owner(owner), timeout(timeout) {}
    ~Connection();

    bool connect();
    void run();
    void serveTransfers(const std::vector<short>& ready);
    void wakeThread() const;
    std::optional<QByteArray> receive(quint64 offerGeneration, const QString& mime, qsizetype maxBytes);
    std::optional<QByteArray> readPipe(int fd, qsizetype maxBytes) const;
    const Source* sourceFor(const QString& ownType) const;
    void forgetReplacedOffers(const Offer* reported);

    static void onDataOffer(void* data, wl_proxy*, wl_proxy* offer);
    static void onSelection(void* data, wl_proxy*, wl_proxy* offer);
    static void onFinished(void* data, wl_proxy*);
    static void onPrimarySelection(void* data, wl_proxy*, wl_proxy* offer);
    static void onOfferType(void* data, wl_proxy*, const char* mime);
    static void onSend(void* data, wl_proxy*, const char* mime, int32_t fd);
    static void onCancelled(void* data, wl_proxy*);
    static void onClearReported(void* data, wl_callback* callback, uint32_t);

    static constexpr DeviceListener deviceListener{onDataOffer, onSelection, onFinished, onPrimarySelection};
    static constexpr OfferListener offerListener{onOfferType};
    static constexpr SourceListener sourceListener{onSend, onCancelled};
    static constexpr wl_callback_listener clearListener{onClearReported};
};

WaylandPasteboard::Protocol WaylandPasteboard::offeredProtocol()
{
    if (!hasDisplay()) {
        return Protocol::None;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        return Protocol::None;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered ? globals.protocol() : Protocol::None;
}

QString WaylandPasteboard::protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Ext:
        return ext_data_control_manager_v1_interface.name;
    case Protocol::Wlr:
        return zwlr_data_control_manager_v1_interface.name;
    case Protocol::None:
        break;
    }
    return {};
}

bool WaylandPasteboard::Connection::connect()
{
    if (!hasDisplay() || !(display = wl_display_connect(nullptr))) {
        return false;
    }
    Globals globals;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    if (wl_display_roundtrip(display) < 0 || globals.protocol() == Protocol::None) {
        return false;
    }
    protocol = globals.protocol();
    dataControl = protocol == Protocol::Ext ? &extDataControl : &wlrDataControl;
    seat = static_cast<wl_proxy*>(wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
    manager = static_cast<wl_proxy*>(
        wl_registry_bind(registry, protocol == Protocol::Ext ? globals.ext : globals.wlr, dataControl->manager, 1));
    device = wl_proxy_marshal_flags(manager, kGetDataDevice, dataControl->device, 1, 0, nullptr, seat);
    listen(device, deviceListener, this);
    // The compositor answers the new device with the current selection.
    {
        const std::lock_guard lock(mutex);
        if (wl_display_roundtrip(display) < 0) {
            return false;
        }
        started = true;
    }
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        return false;
    }
    lost = false;
    thread = std::thread([this] { run(); });
    return true;
}

WaylandPasteboard::Connection::~Connection()
{
    if (thread.joinable()) {
        stopping = true;
        wakeThread();
        thread.join();
    }
    for (const Transfer& transfer : transfers) {
        close(transfer.fd);
    }
    if (display) {
        for (const auto& offer : offers) {
            destroyProxy(offer->proxy, kDestroyOffer);
        }
        for (const auto& source : sources) {
            destroyProxy(source->proxy, kDestroySource);
        }
        for (wl_callback* callback : pendingClears) {
            wl_callback_destroy(callback);
        }
        if (device) {
            destroyProxy(device, kDestroyDevice);
        }
        if (manager) {
            destroyProxy(manager, kDestroyManager);
        }
        if (seat) {
            wl_proxy_destroy(seat);
        }
    }
    closeWaylandConnection(display, registry, wake);
}

// The serving thread: reads the compositor's events and dispatches them under
// the mutex, and writes our content to the programs that asked for it.
void WaylandPasteboard::Connection::run()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    while (!stopping) {
        {
            const std::lock_guard lock(mutex);
            while (wl_display_prepare_read(display) != 0) {
                wl_display_dispatch_pending(display);
            }
        }
        std::vector<pollfd> descriptors{{}, {wake, POLLIN, 0}};
        Clock::time_point nearest = Clock::time_point::max();
        for (const Transfer& transfer : transfers) {
            descriptors.push_back({transfer.fd, POLLOUT, 0});
            nearest = std::min(nearest, transfer.deadline);
        }
        int waitMs = -1;
        if (nearest != Clock::time_point::max()) {
            waitMs = int(std::max<qint64>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count() + 1));
        }
        if (!awaitWaylandEvents(display, descriptors, waitMs)) {
            break;
        }
        if (descriptors[1].revents & POLLIN) {
            eventfd_t ignored = 0;
            eventfd_read(wake, &ignored);
        }
        std::vector<short> ready;
        for (size_t i = 2; i < descriptors.size(); ++i) {
            ready.push_back(descriptors[i].revents);
        }
        serveTransfers(ready);
        const std::lock_guard lock(mutex);
        if (wl_display_dispatch_pending(display) < 0) {
            break;
        }
    }
    if (!stopping) {
        lost = true;
        qCWarning(lcPlatform).noquote() << "the Wayland clipboard is gone: the compositor closed the connection";
    }
}

// `ready` holds what poll said of each transfer, in order.
void WaylandPasteboard::Connection::serveTransfers(const std::vector<short>& ready)
{
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < transfers.size(); ++i) {
        Transfer& transfer = transfers[i];
        bool done = now >= transfer.deadline;
        if (!done && i < ready.size() && ready[i] != 0) {
            const qsizetype left = transfer.bytes.size() - transfer.written;
            const ssize_t written =
                ::write(transfer.fd, transfer.bytes.constData() + transfer.written, size_t(std::min(left, kPipeChunk)));
            if (written > 0) {
                transfer.written += written;
                transfer.deadline = now + kServeTimeout;
            } else if (written < 0 && errno == EPIPE) {
                dropPendingBrokenPipe();
            }
            done = transfer.written == transfer.bytes.size() || (written < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (done) {
            close(transfer.fd);
            transfer.fd = -1;
        }
    }
    std::erase_if(transfers, [](const Transfer& transfer) { return transfer.fd < 0; });
}

void WaylandPasteboard::Connection::wakeThread() const
{
    if (wake >= 0) {
        eventfd_write(wake, 1);
    }
}

const WaylandPasteboard::Connection::Source* WaylandPasteboard::Connection::sourceFor(const QString& ownType) const
{
    const auto found =
        std::find_if(sources.begin(), sources.end(), [&](const auto& source) { return source->ownType == ownType; });
    return found == sources.end() ? nullptr : found->get();
}

// Offers the compositor replaced are destroyed; one introduced after the
// offer it now reports is kept, as it is about to be reported itself.
void WaylandPasteboard::Connection::forgetReplacedOffers(const Offer* reported)
{
    const auto reportedAt =
        std::find_if(offers.begin(), offers.end(), [&](const auto& offer) { return offer.get() == reported; });
    const auto end = reportedAt == offers.end() ? offers.end() : reportedAt;
    const auto replaced = std::stable_partition(
        offers.begin(), end, [&](const auto& offer) { return offer.get() == selection || offer.get() == primary; });
    for (auto it = replaced; it != end; ++it) {
        destroyProxy((*it)->proxy, kDestroyOffer);
    }
    offers.erase(replaced, end);
}

void WaylandPasteboard::Connection::onDataOffer(void* data, wl_proxy*, wl_proxy* proxy)
{
    auto* connection = static_cast<Connection*>(data);
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    listen(proxy, offerListener, offer.get());
    connection->offers.push_back(std::move(offer));
}

void WaylandPasteboard::Connection::onOfferType(void* data, wl_proxy*, const char* mime)
{
    auto* offer = static_cast<Offer*>(data);
    if (std::strlen(mime) > kMaxTypeNameBytes) {
        return;
    }
    const QString type = QString::fromUtf8(mime);
    if (type.startsWith(kOwnTypePrefix)) {
        offer->ownType = type; // ours, or another Quillo's: not content either way
    } else if (offer->types.size() < kMaxTypes && !offer->types.contains(type)) {
        offer->types.append(type);
    }
}

void WaylandPasteboard::Connection::onSelection(void* data, wl_proxy*, wl_proxy* proxy)
{
    auto* connection = static_cast<Connection*>(data);
    Offer* offer = proxy ? static_cast<Offer*>(wl_proxy_get_user_data(proxy)) : nullptr;
    connection->selection = offer;
    ++connection->generation;
    connection->forgetReplacedOffers(offer);
    if (!connection->started) {
        return;
    }
    bool own = false;
    if (offer) {
        own = offer->ownType.startsWith(connection->ownPrefix);
    } else if (!connection->pendingClears.empty()) {
        own = true;
        connection->pendingClears.pop_front();
    }
    if (own) {
        return;
    }
    connection->ownWrite = OwnWrite::None;
    ++connection->count;
    WaylandPasteboard* owner = connection->owner;
    QMetaObject::invokeMethod(
        owner, [owner] { emit owner->changed(); }, Qt::QueuedConnection);
}

void WaylandPasteboard::Connection::onPrimarySelection(void* data, wl_proxy*, wl_proxy* proxy)
{
    auto* connection = static_cast<Connection*>(data);
    connection->primary = proxy ? static_cast<Offer*>(wl_proxy_get_user_data(proxy)) : nullptr;
    connection->forgetReplacedOffers(connection->primary);
}

void WaylandPasteboard::Connection::onFinished(void* data, wl_proxy*)
{
    auto* connection = static_cast<Connection*>(data);
    connection->lost = true;
}

void WaylandPasteboard::Connection::onSend(void* data, wl_proxy* proxy, const char* mime, int32_t fd)
{
    auto* connection = static_cast<Connection*>(data);
    const auto source = std::find_if(connection->sources.begin(), connection->sources.end(),
                                     [&](const auto& kept) { return kept->proxy == proxy; });
    const QString type = QString::fromUtf8(mime);
    const Targets* targets = source == connection->sources.end() ? nullptr : &(*source)->targets;
    const auto target = targets ? std::find_if(targets->begin(), targets->end(),
                                               [&](const auto& offered) { return offered.first == type; })
                                : Targets::const_iterator();
    if (!targets || target == targets->end() || fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        close(fd);
        return;
    }
    if (connection->transfers.size() >= kMaxServed) {
        close(connection->transfers.front().fd);
        connection->transfers.erase(connection->transfers.begin());
    }
    connection->transfers.push_back({fd, target->second, 0, Clock::now() + kServeTimeout});
}

void WaylandPasteboard::Connection::onCancelled(void* data, wl_proxy* proxy)
{
    auto* connection = static_cast<Connection*>(data);
    destroyProxy(proxy, kDestroySource);
    std::erase_if(connection->sources, [&](const auto& source) { return source->proxy == proxy; });
}

void WaylandPasteboard::Connection::onClearReported(void* data, wl_callback* callback, uint32_t)
{
    // By now the compositor has reported that clearing, or had nothing to report.
    auto* connection = static_cast<Connection*>(data);
    std::erase(connection->pendingClears, callback);
    wl_callback_destroy(callback);
}

std::optional<QByteArray> WaylandPasteboard::Connection::receive(quint64 offerGeneration, const QString& mime,
                                                                 qsizetype maxBytes)
{
    int ends[2];
    {
        const std::lock_guard lock(mutex);
        if (lost || !selection || offerGeneration != generation) {
            return std::nullopt;
        }
        // Our own content is answered here: no need to ask ourselves through the compositor.
        if (!selection->ownType.isEmpty() && selection->ownType.startsWith(ownPrefix)) {
            const Source* source = sourceFor(selection->ownType);
            const auto target = source ? std::find_if(source->targets.begin(), source->targets.end(),
                                                      [&](const auto& offered) { return offered.first == mime; })
                                       : Targets::const_iterator();
            if (!source || target == source->targets.end() || target->second.size() > maxBytes) {
                return std::nullopt;
            }
            return target->second;
        }
        // Only our end is non-blocking: the owner writes as it is used to.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        wl_proxy_marshal_flags(selection->proxy, kReceive, nullptr, wl_proxy_get_version(selection->proxy), 0,
                               mime.toUtf8().constData(), ends[1]);
        close(ends[1]);
    }
    wakeThread();
    return readPipe(ends[0], maxBytes);
}

// The owner writes and closes its end; a silent owner, an endless transfer and
// one larger than maxBytes end the read.
std::optional<QByteArray> WaylandPasteboard::Connection::readPipe(int fd, qsizetype maxBytes) const
{
    QByteArray bytes;
    char chunk[kPipeChunk];
    const Clock::time_point end = Clock::now() + kMaxReadTime;
    Clock::time_point silentUntil = Clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, silentUntil) - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd descriptor{fd, POLLIN, 0};
        if (poll(&descriptor, 1, int(left) + 1) < 0 && errno != EINTR) {
            break;
        }
        const qsizetype wanted = std::min<qsizetype>(kPipeChunk, maxBytes - bytes.size() + 1);
        const ssize_t got = ::read(fd, chunk, size_t(wanted));
        if (got == 0) {
            close(fd);
            return bytes;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            break;
        }
        bytes.append(chunk, got);
        if (bytes.size() > maxBytes) {
            break;
        }
        silentUntil = Clock::now() + timeout;
    }
    close(fd);
    return std::nullopt;
}

WaylandPasteboard::WaylandPasteboard(std::chrono::milliseconds timeout, QObject* parent)
    : Pasteboard(parent), connection_(std::make_unique<Connection>(this, timeout))
{
    if (!connection_->connect()) {
        connection_->lost = true;
    }
}

WaylandPasteboard::~WaylandPasteboard() = default;

bool WaylandPasteboard::isConnected() const
{
    return !connection_->lost;
}

WaylandPasteboard::Protocol WaylandPasteboard::protocol() const
{
    return connection_->protocol;
}

int WaylandPasteboard::changeCount() const
{
    return connection_->count;
}

bool WaylandPasteboard::reportsChanges() const
{
    return isConnected();
}

ClipboardContent WaylandPasteboard::content() const
{
    const std::lock_guard lock(connection_->mutex);
    if (connection_->lost || !connection_->selection) {
        return {{}, [](const QString&, qsizetype) { return std::optional<QByteArray>(); }};
    }
    return {connection_->selection->types,
            [connection = connection_.get(), generation = connection_->generation](
                const QString& mime, qsizetype maxBytes) { return connection->receive(generation, mime, maxBytes); }};
}

std::unique_ptr<PasteboardOffer> WaylandPasteboard::currentOffer() const
{
    return std::make_unique<ContentOffer>(content());
}

int WaylandPasteboard::clearContents()
{
    Connection& c = *connection_;
    {
        const std::lock_guard lock(c.mutex);
        if (!c.lost) {
            wl_proxy_marshal_flags(c.device, kSetSelection, nullptr, wl_proxy_get_version(c.device), 0, nullptr);
            wl_callback* reported = wl_display_sync(c.display);
            wl_callback_add_listener(reported, &Connection::clearListener, &c);
            c.pendingClears.push_back(reported);
            c.ownWrite = Connection::OwnWrite::Cleared;
        }
        ++c.count;
    }
    c.wakeThread();
    return c.count;
}

bool WaylandPasteboard::writeString(const QString& text)
{
    return write(textTargets(text));
}

bool WaylandPasteboard::writeFileURLs(const QList<QUrl>& urls)
{
    return write(fileTargets(urls));
}

bool WaylandPasteboard::writeImageFile(const QUrl& file, const QByteArray& png)
{
    return write(fileTargets({file}) + Targets{{"image/png", png}});
}

// Another program's targets as it offered them; the text goes in UTF-8 under
// the names Wayland programs ask for, taken from the target that holds it best.
bool WaylandPasteboard::writeTargets(const QList<std::pair<QString, QByteArray>>& targets)
{
    QStringList names;
    Targets content;
    for (const auto& [target, bytes] : targets) {
        names.append(target);
        if (!ClipboardContent::isTextTarget(target) && !X11SelectionReader::isPseudoTarget(target)) {
            content.append({target, bytes});
        }
    }
    const ClipboardContent given{names, [&](const QString& mime, qsizetype maxBytes) -> std::optional<QByteArray> {
                                     const auto found = std::find_if(targets.begin(), targets.end(),
                                                                     [&](const auto& t) { return t.first == mime; });
                                     if (found == targets.end() || found->second.size() > maxBytes) {
                                         return std::nullopt;
                                     }
                                     return found->second;
                                 }};
    if (const std::optional<QString> text = ContentOffer(given).stringForType(plainText)) {
        content = textTargets(*text) + content;
    }
    return write(content);
}

bool WaylandPasteboard::write(const QList<std::pair<QString, QByteArray>>& targets)
{
    Connection& c = *connection_;
    {
        const std::lock_guard lock(c.mutex);
        if (c.lost) {
            return false;
        }
        auto source = std::make_unique<Connection::Source>();
        source->proxy = wl_proxy_marshal_flags(c.manager, kCreateDataSource, c.dataControl->source,
                                               wl_proxy_get_version(c.manager), 0, nullptr);
        source->ownType = c.ownPrefix + QString::number(++c.serial);
        source->targets = targets;
        listen(source->proxy, Connection::sourceListener, &c);
        for (const auto& target : targets) {
            wl_proxy_marshal_flags(source->proxy, kOfferType, nullptr, wl_proxy_get_version(source->proxy), 0,
                                   target.first.toUtf8().constData());
        }
        wl_proxy_marshal_flags(source->proxy, kOfferType, nullptr, wl_proxy_get_version(source->proxy), 0,
                               source->ownType.toUtf8().constData());
        wl_proxy_marshal_flags(c.device, kSetSelection, nullptr, wl_proxy_get_version(c.device), 0, source->proxy);
        c.sources.push_back(std::move(source));
        // Content written into the clipboard we have just cleared completes that
        // one change, as the clearing's count promised.
        if (c.ownWrite != Connection::OwnWrite::Cleared) {
            ++c.count;
        }
        c.ownWrite = Connection::OwnWrite::Content;
    }
    c.wakeThread();
    return wl_display_get_error(c.display) == 0;
}
