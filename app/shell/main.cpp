// The program's entry: makes the application and the desktop services, then
// hands over to AppDelegate.

#include "platform/ClipboardBackend.h"
#include "platform/Console.h"
#include "platform/DBusUserNotifier.h"
#include "platform/KeyringSecretStore.h"
#include "platform/MessageBoxAlerts.h"
#include "platform/ProcessPrivacy.h"
#include "platform/QuilloBus.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/WaylandWorkspace.h"
#include "platform/X11ClipboardKeeper.h"
#include "platform/X11Workspace.h"
#include "shell/AppDelegate.h"
#include "shell/CommandLine.h"
#include "shell/CursorBlink.h"
#include "shell/QuilloService.h"
#include "shell/Subcommands.h"
#include "store/TaskManager.h"
#include "sync/CloudEncryption.h"
#include "sync/PostgresCloudDatabase.h"

#include <QApplication>
#include <QSessionManager>
#include <QStandardPaths>
#include <QTextStream>

#include <sys/stat.h>

namespace {
// On a Wayland desktop the compositor's list of windows names the active one,
// native or Xwayland; elsewhere, or where it keeps that list to itself, X11 does
// (which on a Wayland desktop sees only Xwayland windows).
std::unique_ptr<Workspace> frontmostApplicationSource()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        auto wayland = std::make_unique<WaylandWorkspace>();
        if (wayland->knowsFrontmostApplication()) {
            return wayland;
        }
    }
    auto x11 = std::make_unique<X11Workspace>();
    if (!x11->knowsFrontmostApplication()) {
        qCInfo(lcShell).noquote()
            << "This desktop does not tell Quillo which application is in front: the application filter cannot "
               "keep any application's copies out.";
    }
    return x11;
}
} // namespace

int main(int argc, char* argv[])
{
    installConsoleLog();
    if (!forbidCoreDumps()) {
        qCWarning(lcShell).noquote() << "ERROR: core dumps could not be turned off";
    }
    // Before the display and the hand-over to a running Quillo: these work anywhere.
    const CommandLine command = parseCommandLine(argumentsAsGiven(argc, argv));
    switch (command.action) {
    case CommandLine::Action::Answer: {
        QTextStream stream(command.status == 0 ? stdout : stderr);
        stream << command.output;
        return command.status;
    }
    case CommandLine::Action::Subcommand: {
        // Nothing a subcommand might make is for other users to read.
        umask(077);
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        return runSubcommand(command, out, err);
    }
    case CommandLine::Action::Start:
        break;
    }

    // The clipboard decides the platform Qt runs on, so it is chosen first.
    const ClipboardBackend clipboard = ClipboardBackend::choose();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillo");
    QApplication::setApplicationVersion(QUILLO_VERSION);
    QGuiApplication::setDesktopFileName(QUILLO_APP_ID);
    // What the utility library reads as the host's version, build and copyright.
    app.setProperty("CFBundleShortVersionString", QUILLO_VERSION);
    app.setProperty("CFBundleVersion", "100");
    app.setProperty("NSHumanReadableCopyright", "Copyright © 2026 Quillo developers. All rights reserved.");
    QApplication::setQuitOnLastWindowClosed(false);

    // One program per data folder: a second start brings up the first one's window.
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/"
                            + QGuiApplication::desktopFileName());
    switch (instance.start()) {
    case SingleInstance::Start::First:
        break;
    case SingleInstance::Start::HandedOver:
        qCInfo(lcShell).noquote() << "Quillo is running already: its window comes forward.";
        return 0;
    case SingleInstance::Start::NoWindow:
        qCInfo(lcShell).noquote() << "Quillo is running already, from the tray only: it shows no window while "
                                     "SnapsoUserDefaultsUseHideAppIcon is 1.";
        return 0;
    case SingleInstance::Start::NotAnswering:
    case SingleInstance::Start::Failed:
        qCWarning(lcShell).noquote() << "ERROR: " + instance.problem();
        return 1;
    }

    const std::unique_ptr<Pasteboard> pasteboard = clipboard.makePasteboard();
    const std::unique_ptr<Workspace> workspace = frontmostApplicationSource();
    DBusUserNotifier notifier(QGuiApplication::desktopFileName());
    if (!clipboard.limitation().isEmpty()) {
        notifier.deliver(QApplication::applicationName(), clipboard.limitation());
    }
    MessageBoxAlerts alerts;
    X11ClipboardKeeper keeper; // goes before the application, whose clipboard it would otherwise keep
    const bool keepsX11 = clipboard.kind() == ClipboardBackend::Kind::X11;
    std::shared_ptr<PostgresCloudDatabase> server = PostgresCloudDatabase::configured();
    const QString downloads =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/" + QUILLO_APP_ID + "/downloads";
    server->setDownloadFolder(downloads);
    // Records leave this computer sealed with the account's key, kept in the
    // desktop keyring; until the key is known the account stays locked.
    auto cloud = std::make_shared<CloudEncryption>(server, std::make_shared<KeyringSecretStore>(QUILLO_APP_ID));
    cloud->setWorkFolder(downloads);
    TaskManager::installPlatform(
        {pasteboard.get(), workspace.get(), &notifier, &alerts, cloud, keepsX11 ? &keeper : nullptr});

    AppDelegate delegate(TaskManager::shared());
    CursorBlink cursorBlink;
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // The session may end without quitting us first: save now, quit may follow.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate,
                     [](QSessionManager&) { TaskManager::shared().saveSettings(); });

    instance.reopenRequested = [&delegate] { return delegate.applicationShouldHandleReopen(); };

    QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);

    // Scripts and a compositor's key bindings reach Quillo on the session bus,
    // once it has loaded its copies and filters.
    QuilloService service(TaskManager::shared(), delegate);
    QMetaObject::invokeMethod(
        &service,
        [&service] {
            if (QString problem; !QuilloBus::exportOnSessionBus(&service, &problem)) {
                qCInfo(lcShell).noquote() << "Quillo takes no commands on the session bus: " + problem;
            }
        },
        Qt::QueuedConnection);
    return QApplication::exec();
}
