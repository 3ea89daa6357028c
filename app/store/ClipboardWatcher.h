#pragma once

#include "core/Capture.h"
#include "core/Copy.h"
#include "platform/ClipboardKeeper.h"
#include "base/OperationQueue.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class Pasteboard;

// What the clipboard watcher needs of the model it feeds: two of its queues,
// the user's filters, and a way to store what a pass keeps.
class ClipboardWatcherHost {
public:
    virtual ~ClipboardWatcherHost() = default;

    // The queue that runs work on the main thread, and the store writer's.
    virtual OperationQueue& mainQueue() = 0;
    virtual OperationQueue& storeWriterQueue() = 0;
    // The filters as the settings hold them now; main thread.
    virtual Capture::Rules captureRules() const = 0;
    // The frontmost application is one whose copies are never taken; main thread.
    virtual bool isFilteredSource() const = 0;
    // Whether capture is paused: nothing of the clipboard is read. Main thread.
    virtual bool isCapturePaused() const = 0;
    // Whether the clipboard is kept when the program that copied quits; main thread.
    virtual bool keepsClipboard() const = 0;
    // Where copied files are cached; empty while there is no cache folder. Any thread.
    virtual QString fileCachePath() const = 0;
    // Whether a copy of the digest is stored; one that is becomes the newest.
    // Capture queue.
    virtual bool bumpIfStored(const QString& md5) = 0;
    // Hands what a pass kept to the store, which saves it in the background.
    // Capture queue.
    virtual void storeKept(const Capture::Kept& kept) = 0;
    // The stored copy of the digest; nothing when there is none or it cannot be
    // read. Main thread.
    virtual std::optional<Copy> storedCopy(const QString& md5) = 0;
};

// Watches the clipboard and gives each change its pass: the reader reads what
// the owner offers, the capture keeps what the filters let through and hands it
// to the store. It also puts copies back on the clipboard, and keeps the
// clipboard when the program that copied goes away. Main thread, but for the
// two queues of the passes.
class ClipboardWatcher : public QObject {
    Q_OBJECT
public:
    // What is on the clipboard now is never captured, and it is there to reset
    // unless the clipboard is empty. No pasteboard: the watcher does nothing.
    ClipboardWatcher(Pasteboard* pasteboard, ClipboardKeeper* keeper, ClipboardWatcherHost& host);

    // Follows the clipboard's changes from now on, polling it every
    // `pollSeconds` where it does not report them, and keeps the clipboard when
    // the host's setting says so (see applyClipboardKeeping).
    void start(double pollSeconds);
    // Gives the change the clipboard reports now its pass, unless it had one.
    void checkBoards();
    // The last change count a pass was begun for, and the count of the last reset.
    int changeCount() const { return changeCount_; }
    int lastResetCount() const { return lastResetCount_; }
    // Empties the clipboard; the watcher sees no change afterwards, and the
    // counts agree until the clipboard changes again.
    void resetClipboard();
    // Puts a copy back on the clipboard: clears it, keeps the change count that
    // clearing answered (so that no pass takes the copy a second time) and writes
    // the copy. An image goes back as its file and as PNG data. Answers whether
    // something was written; a copy whose files are gone writes nothing.
    bool copyBack(const Copy& copy);
    // Keeping the clipboard when the program that copied quits: a clipboard
    // handed over by a quitting program is put back as it was offered, and a
    // clipboard whose owner went away gets the copy that owner's content became;
    // both only when that content was kept as a copy (not refused as secret,
    // filtered, too long or of a type not kept, and its pass has told), else the
    // clipboard is left to the program, or empty. Both are put-backs: no new
    // copy, no bump.
    void keepHandedOverClipboard(const HandedOverClipboard& clipboard);
    void putBackNewestCopy();
    // Tells the keeper to keep the clipboard or not, as the host's setting says now.
    void applyClipboardKeeping();
    // While new copies are merged into the lists, a change is not given its
    // pass: it gets it as soon as the passes are released.
    void holdPasses();
    void releasePasses();
    // Whether the clipboard changed since the last pass began, or a pass is still reading or keeping.
    bool hasPendingWork() const;
    // The queues of the passes, the reader's first.
    QList<OperationQueue*> queues() { return {&readQueue_, &captureQueue_}; }

signals:
    // changeCount() or lastResetCount() has moved.
    void clipboardCountsChanged();

private:
    // Stores what a pass keeps of what it read and tells what the change's
    // content became; runs on the capture queue.
    void storeKept(const Capture::Offered& offered, const Capture::Rules& rules, qint64 created, int change);
    // What the content of a clipboard change became: the digest of its copy, or
    // empty when it was refused. A pass of an emptied clipboard tells nothing.
    void decideContent(int change, const QString& digest);
    // The digest of the copy that change's content became; nothing when it was
    // refused, or is not the last content whose pass told.
    std::optional<QString> keptContent(int change) const;
    // Runs `work` on the main thread once the passes begun so far have told
    // what their content became and handed it to the store writer.
    void afterPasses(std::function<void()> work);
    ClipboardKeeper::Limits keepingLimits() const;
    void putBackNewestCopyNow();
    // Clears the clipboard, keeps the count that clearing answered so that the
    // watcher does not take what follows, and writes.
    bool putOnClipboard(const std::function<bool()>& write);

    Pasteboard* const pasteboard_;
    ClipboardKeeper* const keeper_;
    ClipboardWatcherHost& host_;
    int changeCount_ = 0;
    int lastResetCount_ = 0;
    bool held_ = false;
    bool checkWhenReleased_ = false; // a change came while the passes were held
    // The last clipboard content whose pass told what it became. Main thread.
    struct OwnerContent {
        int change = -1;
        QString digest; // empty: refused
    };
    OwnerContent ownerContent_;
    QTimer pollTimer_;
    // The background half of each pass, in order: the reader only reads, so that
    // it is free for the next change while the capture compares and stores.
    // Last, so that they finish their work before the rest goes.
    OperationQueue readQueue_;
    OperationQueue captureQueue_;
};
