#include "platform/WaylandWorkspace.h"

#include "base/Logging.h"
#include "platform/WaylandEvents.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr uint32_t kManagerVersion = 3;
}

struct WaylandWorkspace::Toplevels {
    // One window as the compositor describes it; its app id and state take
    // effect together at its `done` event.
    struct Toplevel {
        Toplevels* owner = nullptr;
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        QString appId;
        QString pendingAppId;
        bool activated = false;
        bool pendingActivated = false;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    uint32_t managerName = 0;
    uint32_t managerVersion = 0;
    int wake = -1;
    std::thread thread;
    std::atomic<bool> stopping = false;
    std::atomic<bool> lost = true;
    // The serving thread's own, and the constructor's before it starts.
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    const Toplevel* active = nullptr;
    bool toldTooMany = false;

    mutable std::mutex mutex;
    std::optional<QString> frontmostAppId; // guarded; what the main thread reads

    ~Toplevels();
    bool connect();
    void run();
    void publish();
    void forget(const Toplevel* toplevel);

    static void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemoved(void*, wl_registry*, uint32_t) {}
    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle);
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*);
    static void onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId);
    static void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states);
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1*);
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*);
    static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr wl_registry_listener registryListener{onGlobal, onGlobalRemoved};
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{onToplevel, onFinished};
    static constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener{
        onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};
};

bool WaylandWorkspace::Toplevels::connect()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) {
        return false;
    }
    display = wl_display_connect(nullptr);
    if (!display) {
        return false;
    }
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, this);
    if (wl_display_roundtrip(display) < 0 || !managerName) {
        return false;
    }
    manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, managerName, &zwlr_foreign_toplevel_manager_v1_interface, std::min(managerVersion, kManagerVersion)));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &managerListener, this);
    // The compositor answers with the windows it shows now, each with its state.
    lost = false;
    if (wl_display_roundtrip(display) < 0 || (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        lost = true;
        return false;
    }
    thread = std::thread([this] { run(); });
    return true;
}

WaylandWorkspace::Toplevels::~Toplevels()
{
    if (thread.joinable()) {
        stopping = true;
        eventfd_write(wake, 1);
        thread.join();
    }
    if (display) {
        for (const auto& toplevel : toplevels) {
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        }
        if (manager) {
            zwlr_foreign_toplevel_manager_v1_stop(manager);
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        }
    }
    closeWaylandConnection(display, registry, wake);
}

// The serving thread: the only one that touches the connection once it runs.
void WaylandWorkspace::Toplevels::run()
{
    while (!stopping) {
        bool broken = false;
        while (!broken && wl_display_prepare_read(display) != 0) {
            broken = wl_display_dispatch_pending(display) < 0;
        }
        if (broken) {
            break;
        }
        std::vector<pollfd> descriptors{{}, {wake, POLLIN, 0}};
        if (!awaitWaylandEvents(display, descriptors, -1)) {
            break;
        }
        if (wl_display_dispatch_pending(display) < 0) {
            break;
        }
    }
    if (!stopping) {
        lost = true;
        publish();
        qCWarning(lcPlatform).noquote()
            << "the list of windows is gone: the compositor closed the connection; the application filter "
               "no longer knows which application is in front";
    }
}

void WaylandWorkspace::Toplevels::publish()
{
    std::optional<QString> appId;
    if (active && !lost) {
        appId = active->appId;
    }
    const std::lock_guard lock(mutex);
    frontmostAppId = appId;
}

void WaylandWorkspace::Toplevels::forget(const Toplevel* toplevel)
{
    if (active == toplevel) {
        active = nullptr;
        publish();
    }
    std::erase_if(toplevels, [&](const auto& kept) { return kept.get() == toplevel; });
}

void WaylandWorkspace::Toplevels::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                                           uint32_t version)
{
    auto* self = static_cast<Toplevels*>(data);
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->managerName) {
        self->managerName = name;
        self->managerVersion = version;
    }
}

void WaylandWorkspace::Toplevels::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                             zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* self = static_cast<Toplevels*>(data);
    if (self->toplevels.size() >= kMaxToplevels) {
        // Not followed: with no listener its events are dropped.
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        if (!self->toldTooMany) {
            self->toldTooMany = true;
            qCInfo(lcPlatform).noquote()
                << QString("more than %1 windows: the newer ones are not followed by the application filter")
                       .arg(kMaxToplevels);
        }
        return;
    }
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->owner = self;
    toplevel->handle = handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, toplevel.get());
    self->toplevels.push_back(std::move(toplevel));
}

void WaylandWorkspace::Toplevels::onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager)
{
    // The compositor has destroyed the manager: nothing more will be told.
    auto* self = static_cast<Toplevels*>(data);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    self->manager = nullptr;
    self->lost = true;
    self->publish();
}

void WaylandWorkspace::Toplevels::onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->pendingAppId =
        std::strlen(appId) > kMaxAppIdBytes ? QString() : withoutDesktopSuffix(QString::fromUtf8(appId));
}

void WaylandWorkspace::Toplevels::onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    const auto* begin = static_cast<const uint32_t*>(states->data);
    const auto* end = begin + states->size / sizeof(uint32_t);
    toplevel->pendingActivated =
        std::find(begin, end, uint32_t(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)) != end;
}

void WaylandWorkspace::Toplevels::onDone(void* data, zwlr_foreign_toplevel_handle_v1*)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    Toplevels* self = toplevel->owner;
    toplevel->appId = toplevel->pendingAppId;
    toplevel->activated = toplevel->pendingActivated;
    if (toplevel->activated) {
        self->active = toplevel;
    } else if (self->active == toplevel) {
        self->active = nullptr;
    }
    self->publish();
}

void WaylandWorkspace::Toplevels::onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    toplevel->owner->forget(toplevel);
}

WaylandWorkspace::WaylandWorkspace() : toplevels_(std::make_unique<Toplevels>())
{
    if (!toplevels_->connect()) {
        toplevels_->lost = true;
    }
}

WaylandWorkspace::~WaylandWorkspace() = default;

bool WaylandWorkspace::knowsFrontmostApplication() const
{
    return !toplevels_->lost;
}

std::optional<FrontmostApplication> WaylandWorkspace::frontmostApplication() const
{
    const std::lock_guard lock(toplevels_->mutex);
    if (!toplevels_->frontmostAppId) {
        return std::nullopt;
    }
    return FrontmostApplication{*toplevels_->frontmostAppId, *toplevels_->frontmostAppId};
}
