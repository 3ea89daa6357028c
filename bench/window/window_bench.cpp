// Main-window benchmark: the time from the start of launching, with 30,000 copies
// of the last three months in the store, to the main window painted with its
// list. Each run is a fresh process, as a real start is.
//
//   window_bench            runs five starts and prints each and their median
//   window_bench --measure  (internal) measures one start in this process
//
// It runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (with
// QT_QPA_PLATFORM=xcb on a display it includes what the X server adds).

#include "support/FakePlatform.h"

#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "support/SeedStore.h"
#include "windows/CopyWindowController.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
const char* kAppId = "app.quillo.Bench";
const int kCopies = 30000;
const int kRuns = 5;

// Notes when the list's viewport is first painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* area = qobject_cast<QAbstractScrollArea*>(watched->parent());
            painted = painted || (area && area->viewport() == watched && area->window()->objectName() == "CopyWindowController");
        }
        return false;
    }
};

int measure()
{
    QGuiApplication::setDesktopFileName(kAppId);
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    TaskManager tm({&pasteboard, &workspace, &notifier, &alerts});
    AppDelegate delegate(tm);
    PaintWatch watch;
    qApp->installEventFilter(&watch);

    QElapsedTimer timer;
    timer.start();
    delegate.applicationDidFinishLaunching();
    const qint64 launched = timer.nsecsElapsed();
    qint64 shown = 0;
    while (!watch.painted && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!shown && delegate.copyWindow() && delegate.copyWindow()->isVisible()) {
            shown = timer.nsecsElapsed();
        }
    }
    const qint64 painted = timer.nsecsElapsed();
    std::printf("%.1f %.1f %.1f %d\n", double(launched) / 1e6, double(shown) / 1e6, double(painted) / 1e6,
                int(tm.boards.size()));
    return watch.painted ? 0 : 1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}
} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (app.arguments().contains("--measure")) {
        return measure();
    }
    QTemporaryDir home;
    seedStore(home.path() + "/data/" + kAppId, kCopies, 0);
    std::printf("main window with %d copies in the store (%s platform), target < 300 ms to painted\n", kCopies,
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%6s %12s %12s %12s %8s\n", "run", "launch ms", "shown ms", "painted ms", "loaded");
    QList<double> totals;
    for (int run = 1; run <= kRuns; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CACHE_HOME", home.path() + "/cache");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        child.setProcessEnvironment(env);
        child.start(app.applicationFilePath(), {"--measure"});
        child.waitForFinished(120000);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (child.exitCode() != 0 || fields.size() < 4) {
            std::printf("%6d failed\n", run);
            continue;
        }
        totals.append(fields[2].toDouble());
        std::printf("%6d %12s %12s %12s %8s\n", run, fields[0].constData(), fields[1].constData(),
                    fields[2].constData(), fields[3].constData());
    }
    std::printf("median painted: %.1f ms\n", median(totals));
    return totals.isEmpty() ? 1 : 0;
}
