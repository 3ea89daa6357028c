/*
 * Binds the program's hot keys as global shortcuts through the desktop portal and turns the
 * portal's Activated signals back into key presses. Each grab or ungrab restarts a zero-delay
 * timer; renewSession then closes the old session and sends CreateSession, and the session's
 * Response leads to bindShortcuts. Every portal call goes through request, which listens on the
 * Response path before calling and follows a path the portal moves. creating_, binding_ and stale_
 * hold the requests in flight, so a late answer to an outdated one is closed or ignored.
 */
#include "platform/GlobalShortcutsPortal.h"

#include "base/Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QKeySequence>

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap options;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    // Marshalled as a D-Bus structure of a string and a{sv}, one element of BindShortcuts'
    // shortcut list.
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr int offeredTimeoutMsecs = 3000;

struct KeyName {
    Qt::Key key;
    const char* name;
};
// Keys whose key-symbol names are not their own character.
constexpr KeyName keyNames[] = {
    {Qt::Key_Space, "space"},
    {Qt::Key_Comma, "comma"},
    {Qt::Key_Period, "period"},
    {Qt::Key_Slash, "slash"},
    {Qt::Key_Minus, "minus"},
    {Qt::Key_Equal, "equal"},
    {Qt::Key_Semicolon, "semicolon"},
    {Qt::Key_Apostrophe, "apostrophe"},
    {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_BracketRight, "bracketright"},
    {Qt::Key_Backslash, "backslash"},
    {Qt::Key_QuoteLeft, "grave"},
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_PageUp, "Prior"},
    {Qt::Key_PageDown, "Next"},
    {Qt::Key_Menu, "Menu"},
};

// Maps a Qt key to its key-symbol name: Key_V gives "v", Key_5 gives "5", Key_F12 gives "F12",
// Key_PageUp gives "Prior"; a key not covered gives an empty string.
QString keyName(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Lowercase, since key-symbol names of letters are lowercase: Key_V minus Key_A is 21,
        // plus 'a' gives 'v'.
        return QString(QChar(key - Qt::Key_A + 'a'));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Qt's digit keys have the codes of their ASCII characters.
        return QString(QChar(key));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return "F" + QString::number(key - Qt::Key_F1 + 1);
    }
    for (const KeyName& entry : keyNames) {
        if (entry.key == key) {
            return QString::fromLatin1(entry.name);
        }
    }
    return {};
}

QString sessionHandle(const QVariant& value)
{
    // The documented type is a string; some portals answer an object path.
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}
} // namespace

bool GlobalShortcutsPortal::isOffered(const QDBusConnection& bus)
{
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(portalService, portalPath, "org.freedesktop.DBus.Properties", "Get");
    get << shortcutsInterface << QStringLiteral("version");
    // Reading the interface's version property answers with an error when no portal runs or it
    // lacks GlobalShortcuts; the call blocks for at most three seconds.
    const QDBusMessage reply = bus.call(get, QDBus::Block, offeredTimeoutMsecs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString GlobalShortcutsPortal::preferredTrigger(QKeyCombination combination)
{
    const QString key = keyName(combination.key());
    if (key.isEmpty()) {
        return {};
    }
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    // Modifiers always come in the order CTRL, ALT, SHIFT, LOGO, then the key: Ctrl+Shift+V gives
    // "CTRL+SHIFT+v".
    if (modifiers & Qt::ControlModifier) {
        parts << "CTRL";
    }
    if (modifiers & Qt::AltModifier) {
        parts << "ALT";
    }
    if (modifiers & Qt::ShiftModifier) {
        parts << "SHIFT";
    }
    if (modifiers & Qt::MetaModifier) {
        parts << "LOGO";
    }
    parts << key;
    return parts.join('+');
}

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject* parent)
    : KeyGrabber(parent), bus_(std::move(bus))
{
    // Registered before bindShortcuts marshals a list of PortalShortcut.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Single-shot with no delay: several grabs and ungrabs within one pass of the event loop
    // restart the timer and lead to a single renewal.
    renewal_.setSingleShot(true);
    renewal_.setInterval(0);
    connect(&renewal_, &QTimer::timeout, this, &GlobalShortcutsPortal::renewSession);
    // Activated is heard for every session; activated() keeps only the current one.
    bus_.connect(portalService, portalPath, shortcutsInterface, "Activated", this, SLOT(activated(QDBusMessage)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    closeSession(session_);
}

KeyGrabber::Grab GlobalShortcutsPortal::grab(const HotKey& hotKey)
{
    shortcuts_.insert(hotKey.identifier, Shortcut{hotKey.keyCombo, hotKey.description});
    // Grabbed is answered before the portal has said anything; a later refusal arrives through
    // refuse().
    renewal_.start();
    return Grab::Grabbed;
}

void GlobalShortcutsPortal::ungrab(const HotKey& hotKey)
{
    if (shortcuts_.remove(hotKey.identifier) > 0) {
        renewal_.start();
    }
}

void GlobalShortcutsPortal::renewSession()
{
    // A binding still under way is forgotten, so its Response matches nothing; a CreateSession
    // still under way is marked stale, so its session is closed once it is answered.
    closeSession(session_);
    session_.clear();
    binding_.clear();
    if (!creating_.isEmpty()) {
        stale_.insert(creating_);
        creating_.clear();
    }
    // With no shortcuts left, no session is asked for.
    if (shortcuts_.isEmpty()) {
        return;
    }
    const QString token = nextToken();
    // The same token names the request path and the session.
    creating_ =
        request("CreateSession", {QVariantMap{{"handle_token", token}, {"session_handle_token", token}}}, token);
}

void GlobalShortcutsPortal::bindShortcuts()
{
    QList<PortalShortcut> shortcuts;
    for (auto shortcut = shortcuts_.cbegin(); shortcut != shortcuts_.cend(); ++shortcut) {
        // A hot key without a description is described by its identifier; the preferred trigger is
        // left out when the key has no name.
        QVariantMap options{{"description", shortcut->description.isEmpty() ? shortcut.key() : shortcut->description}};
        if (const QString trigger = preferredTrigger(shortcut->combination); !trigger.isEmpty()) {
            options.insert("preferred_trigger", trigger);
        }
        shortcuts.append(PortalShortcut{shortcut.key(), options});
    }
    const QString token = nextToken();
    // BindShortcuts(o session, a(sa{sv}) shortcuts, s parent window, a{sv} options), with no
    // parent window.
    binding_ = request("BindShortcuts",
                       {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(),
                        QVariantMap{{"handle_token", token}}},
                       token);
}

void GlobalShortcutsPortal::closeSession(const QString& session)
{
    if (!session.isEmpty()) {
        bus_.asyncCall(QDBusMessage::createMethodCall(portalService, session, sessionInterface, "Close"));
    }
}

QString GlobalShortcutsPortal::request(const QString& method, QVariantList arguments, const QString& token)
{
    // The answer may come before the call's reply: listen on the path the
    // portal will use first.
    QString sender = bus_.baseService().mid(1);
    // The portal names the request path after the caller's unique bus name without the colon and
    // with dots as underscores: ":1.42" with token "quillo3" gives .../request/1_42/quillo3.
    sender.replace('.', '_');
    const QString path = portalPath + "/request/" + sender + "/" + token;
    listenToRequest(path);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, path](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        // A failed call stops listening and drops any stale mark; it is reported only when it was
        // still the current create or bind request, so a superseded one fails quietly.
        if (reply.isError()) {
            stopListening(path);
            stale_.remove(path);
            bool wanted = false;
            for (QString* pending : {&creating_, &binding_}) {
                if (*pending == path) {
                    pending->clear();
                    wanted = true;
                }
            }
            if (wanted) {
                refuse("the portal's " + method + " failed: " + reply.error().message());
            }
            return;
        }
        // An older portal may answer on a path of its own choosing.
        const QString handle = reply.value().path();
        // Listening, the current-request marker and the stale mark all move to the portal's path.
        if (handle != path) {
            stopListening(path);
            listenToRequest(handle);
            for (QString* pending : {&creating_, &binding_}) {
                if (*pending == path) {
                    *pending = handle;
                }
            }
            if (stale_.remove(path)) {
                stale_.insert(handle);
            }
        }
    });
    return path;
}

void GlobalShortcutsPortal::requestAnswered(const QDBusMessage& message)
{
    // Response(u response, a{sv} results)
    const QVariantList arguments = message.arguments();
    const uint response = arguments.value(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.value(1));
    const QString path = message.path();
    // A Response on a path no longer listened to belongs to a request already settled or dropped.
    if (!listened_.contains(path)) {
        return;
    }
    stopListening(path);
    if (stale_.remove(path)) {
        // A session nobody wants any longer is closed at once.
        closeSession(sessionHandle(results.value("session_handle")));
        return;
    }
    if (path == creating_) {
        creating_.clear();
        session_ = sessionHandle(results.value("session_handle"));
        // Any answer other than 0, or a success without a session handle, counts as a refusal.
        if (response != 0 || session_.isEmpty()) {
            session_.clear();
            refuse("the portal made no session (answer " + QString::number(response) + ")");
            return;
        }
        bindShortcuts();
    } else if (path == binding_) {
        binding_.clear();
        if (response != 0) {
            refuse("the portal did not bind Quillo's shortcuts (answer " + QString::number(response) + ")");
            return;
        }
        qCInfo(lcPlatform).noquote() << "global shortcuts: bound through the desktop portal";
        // The shortcuts count as bound only now, after the portal's successful Response.
        emit boundByDesktop();
    }
}

void GlobalShortcutsPortal::refuse(const QString& reason)
{
    qCWarning(lcPlatform).noquote() << "global shortcuts: " + reason;
    emit refusedByDesktop(reason);
}

void GlobalShortcutsPortal::activated(const QDBusMessage& message)
{
    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QVariantList arguments = message.arguments();
    const QString session = arguments.value(0).value<QDBusObjectPath>().path();
    const QString shortcut = arguments.value(1).toString();
    // Presses from another or older session, and those while paused, are dropped.
    if (session_.isEmpty() || session != session_ || isPaused()) {
        return;
    }
    if (const auto bound = shortcuts_.constFind(shortcut); bound != shortcuts_.cend()) {
        // The stored combination is emitted, not the keys the desktop may have assigned, so the
        // center finds the hot key by its own combination.
        emit pressed(bound->combination);
    }
}

void GlobalShortcutsPortal::listenToRequest(const QString& path)
{
    // listened_ keeps one connection per path and is what requestAnswered checks before acting.
    if (!listened_.contains(path)) {
        listened_.insert(path);
        bus_.connect(portalService, path, requestInterface, "Response", this, SLOT(requestAnswered(QDBusMessage)));
    }
}

void GlobalShortcutsPortal::stopListening(const QString& path)
{
    if (listened_.remove(path)) {
        bus_.disconnect(portalService, path, requestInterface, "Response", this, SLOT(requestAnswered(QDBusMessage)));
    }
}

QString GlobalShortcutsPortal::nextToken()
{
    // Tokens count up per object, "quillo1", "quillo2", so request paths of this connection do not
    // collide.
    return "quillo" + QString::number(++tokens_);
}
