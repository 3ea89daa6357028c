#pragma once

#include "support/FakePlatform.h"

#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "windows/CopyListModel.h"
#include "windows/CopyTableView.h"
#include "windows/CopyViewController.h"
#include "windows/CopyWindowController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

// The main window started in this process over the store of its XDG folders,
// with its list watched: when it was shown, when every row on screen had been
// painted whole (its content, length and date) and how many paints that took.
// Times are nanoseconds since start() began.
class MeasuredWindow {
public:
    MeasuredWindow() : tm({&pasteboard, &workspace, &notifier, &alerts}), delegate(tm)
    {
        watch.clock = &timer;
        qApp->installEventFilter(&watch);
        // The rows read after the first ones come in at once (or as a reset).
        const auto noteChange = [this] { listChanged = timer.nsecsElapsed(); };
        QObject::connect(&tm.history(), &QAbstractItemModel::rowsInserted, noteChange);
        QObject::connect(&tm.history(), &QAbstractItemModel::modelReset, noteChange);
    }

    // Launches and handles events until the rows on screen are whole (at most
    // 30 s); false when the window never got there.
    bool start()
    {
        timer.start();
        startedAt = std::chrono::steady_clock::now();
        delegate.applicationDidFinishLaunching();
        launched = timer.nsecsElapsed();
        list = delegate.copyWindow() ? delegate.copyWindow()->findChild<CopyViewController*>() : nullptr;
        if (!list) {
            return false;
        }
        CopyTableView& table = *list->copyTableView;
        watch.viewport = table.viewport();
        int checkedPaints = 0;
        while (!whole && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!shown && delegate.copyWindow()->isVisible()) {
                shown = timer.nsecsElapsed();
            }
            if (watch.paints > checkedPaints) {
                // Looked at once the paint is done: what it drew is what the cells hold.
                checkedPaints = watch.paints;
                if (rowsWhole(table)) {
                    whole = watch.lastPaint;
                    paintsUntilWhole = watch.paints;
                    firstPaintWhole = watch.paints == 1;
                }
            }
        }
        return whole != 0;
    }

    // The moment the rows were whole on the steady clock, which every process
    // of the machine shares (nanoseconds since its epoch).
    qint64 wholeOnSteadyClock() const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(startedAt.time_since_epoch()).count() + whole;
    }

    // Handles events until no paint has come for `quietMs`; answers when the
    // last paint began.
    qint64 settle(int quietMs)
    {
        qint64 seen = -1;
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (watch.paints != seen) {
                seen = watch.paints;
                quiet.restart();
            }
        }
        return watch.lastPaint;
    }

    // Handles events until the whole first load is in the list (the first rows
    // come before the window shows, the rest after); answers when it was.
    qint64 waitForFirstLoad()
    {
        tm.waitUntilIdle(60000);
        return listChanged;
    }

    qint64 now() const { return timer.nsecsElapsed(); }
    int paints() const { return watch.paints; }

    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    TaskManager tm;
    AppDelegate delegate;
    CopyViewController* list = nullptr;
    qint64 launched = 0;
    qint64 shown = 0;
    qint64 whole = 0;
    int paintsUntilWhole = 0;
    bool firstPaintWhole = false;

private:
    // Counts the paints of the list's viewport and notes when the last one began.
    class PaintWatch : public QObject {
    public:
        QWidget* viewport = nullptr;
        int paints = 0;
        qint64 lastPaint = 0;
        QElapsedTimer* clock = nullptr;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && watched == viewport) {
                ++paints;
                lastPaint = clock->nsecsElapsed();
            }
            return false;
        }
    };

    // Whether every row on screen has been painted whole: its cell exists and
    // holds its texts.
    static bool rowsWhole(CopyTableView& table)
    {
        const IndexRange onScreen = table.visibleRows();
        for (int row = onScreen.location; row < onScreen.location + onScreen.length; ++row) {
            const CopyRef copy = table.model()->index(row, 0).data(CopyListModel::CopyRole).value<CopyRef>();
            const CopyTableCellView* cell = table.cells.existingCell(copy.get());
            if (!cell || cell->copyContentText.isEmpty() || cell->copyLengthText.isEmpty()
                || cell->copyDateText.isEmpty()) {
                return false;
            }
        }
        return onScreen.length > 0;
    }

    QElapsedTimer timer;
    qint64 listChanged = 0;
    std::chrono::steady_clock::time_point startedAt;
    PaintWatch watch;
};
