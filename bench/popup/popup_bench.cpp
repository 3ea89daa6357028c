// Paste history benchmark: the time from a press of the paste history's hot key
// to the popup on screen with its rows painted, with 30,000 copies loaded. The
// key is pressed by another program (xdotool) on a real X display, so run it
// through bench/popup/run.sh. The first press includes making the popup.
//
//   popup_bench [presses]
//
// Two figures per press: from the start of xdotool (which takes a few
// milliseconds to start and press), and from the key press arriving here.

#include "support/FakePlatform.h"

#include "platform/HotKeyCenter.h"
#include "platform/UserDefaultsController.h"
#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "support/Measure.h"
#include "support/SeedStore.h"
#include "windows/PasteHistoryWindowController.h"

#include <QAbstractNativeEventFilter>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <xcb/xcb.h>

namespace {
const char* kAppId = "app.quillo.Bench";
const int kCopies = 30000;

QElapsedTimer clock_;

// Notes when the popup's list is painted, and when a key press arrives.
class Watch : public QObject, public QAbstractNativeEventFilter {
public:
    qint64 painted = -1;
    qint64 keyArrived = -1;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && painted < 0) {
            auto* area = qobject_cast<QAbstractScrollArea*>(watched->parent());
            if (area && area->viewport() == watched && area->objectName() == "historyTableView"
                && area->window()->isVisible()) {
                painted = clock_.nsecsElapsed();
            }
        }
        return false;
    }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS && keyArrived < 0) {
            keyArrived = clock_.nsecsElapsed();
        }
        return false;
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int presses = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    QTemporaryDir home;
    useXdgFoldersIn(home);
    QGuiApplication::setDesktopFileName(kAppId);
    seedStore(home.path() + "/data/" + kAppId, kCopies, 0);

    HotKeyCenter* hotKeys = HotKeyCenter::sharedCenter();
    if (!hotKeys) {
        std::fprintf(stderr, "no X11 display: run bench/popup/run.sh\n");
        return 1;
    }
    UserDefaultsController defaults(home.filePath("shortcuts.conf"));
    defaults.setShortcut("values.globalPasteHistory", QKeySequence("Ctrl+Shift+V"));
    FakePasteboard pasteboard;
    FakeWorkspace workspace; // no program in front: the popup opens
    FakeNotifier notifier;
    FakeAlerts alerts;
    TaskManager tm({&pasteboard, &workspace, &notifier, &alerts});
    AppDelegate delegate(tm, hotKeys, defaults);
    delegate.applicationDidFinishLaunching();
    tm.waitUntilIdle(30000);
    QCoreApplication::processEvents();

    Watch watch;
    app.installEventFilter(&watch);
    app.installNativeEventFilter(&watch);
    clock_.start();
    std::printf("paste history popup with %d copies (%s), target < 50 ms\n", int(tm.history().rowCount()),
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%6s %18s %18s\n", "press", "from xdotool ms", "from key ms");
    QList<double> fromKey;
    for (int press = 1; press <= presses; ++press) {
        watch.painted = -1;
        watch.keyArrived = -1;
        QProcess xdotool;
        const qint64 started = clock_.nsecsElapsed();
        xdotool.start("xdotool", {"key", "ctrl+shift+v"});
        while (watch.painted < 0 && clock_.nsecsElapsed() - started < 10'000'000'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        xdotool.waitForFinished(5000);
        if (watch.painted < 0 || watch.keyArrived < 0) {
            std::printf("%6d failed\n", press);
            return 1;
        }
        const double fromXdotool = double(watch.painted - started) / 1e6;
        const double sinceKey = double(watch.painted - watch.keyArrived) / 1e6;
        std::printf("%6d %18.1f %18.1f\n", press, fromXdotool, sinceKey);
        if (press > 1) {
            fromKey.append(sinceKey);
        }
        delegate.hidePasteHistory();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    std::printf("median from key, later presses: %.1f ms\n", median(fromKey));
    return 0;
}
