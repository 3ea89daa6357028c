#include "store/ClipboardWatcher.h"

#include "core/TextBounds.h"
#include "base/Logging.h"
#include "base/Files.h"
#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <utility>

namespace {
// The picture of an image file as PNG data, for programs that paste pictures;
// nothing when the file holds no picture that can be read.
std::optional<QByteArray> pngData(const QString& path)
{
    QImageReader reader(path);
    if (reader.format() == "png") {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            return file.readAll();
        }
        return std::nullopt;
    }
    const QImage image = reader.read();
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return png;
}
} // namespace

ClipboardWatcher::ClipboardWatcher(Pasteboard* pasteboard, ClipboardKeeper* keeper, ClipboardWatcherHost& host)
    : pasteboard_(pasteboard), keeper_(keeper), host_(host),
      readQueue_("clipboard reader", OperationQueue::Kind::Background, 1),
      captureQueue_("capture", OperationQueue::Kind::Background, 1)
{
    changeCount_ = pasteboard_ ? pasteboard_->changeCount() : 0;
    lastResetCount_ = pasteboard_ && !pasteboard_->isEmpty() ? changeCount_ - 1 : changeCount_;
}

void ClipboardWatcher::start(double pollSeconds)
{
    // A change the clipboard reports is handled at once, not after the events
    // already waiting (a repaint of the list can take longer than an owner keeps
    // its content). Only where it does not report every change is it polled.
    if (pasteboard_) {
        connect(pasteboard_, &Pasteboard::changed, this, &ClipboardWatcher::checkBoards);
        if (!pasteboard_->reportsChanges()) {
            pollTimer_.setInterval(int(pollSeconds * 1000));
            connect(&pollTimer_, &QTimer::timeout, this, &ClipboardWatcher::checkBoards);
            pollTimer_.start();
        }
    }
    if (keeper_) {
        connect(keeper_, &ClipboardKeeper::handedOver, this, &ClipboardWatcher::keepHandedOverClipboard);
        connect(keeper_, &ClipboardKeeper::ownerGone, this, &ClipboardWatcher::putBackNewestCopy);
        applyClipboardKeeping();
    }
}

void ClipboardWatcher::checkBoards()
{
    if (!pasteboard_) {
        return;
    }
    // A change that arrives while new copies are merged gets its pass as soon
    // as the merge ends: the change count is left alone until then.
    if (held_) {
        checkWhenReleased_ = true;
        return;
    }
    const int count = pasteboard_->changeCount();
    if (changeCount_ == count) {
        return;
    }
    qCDebug(lcCapture).noquote() << "checking boards...";
    // The clipboard is read in the background where it can be: a large content
    // or an owner that stopped answering must not hold up the main thread. Each
    // change gets its own pass, in order. The read comes first and is handed on
    // at once: at a fast pace the owner's next change replaces what is not read
    // by then. What is read is kept in the background either way.
    if (host_.isCapturePaused() || host_.isFilteredSource()) {
        decideContent(count, QString());
    } else {
        const Capture::Rules rules = host_.captureRules();
        const qint64 created = QDateTime::currentSecsSinceEpoch();
        const auto readAndKeep = [this, rules, created, count] {
            const std::unique_ptr<PasteboardOffer> offer = pasteboard_->currentOffer();
            std::optional<Capture::Offered> offered = Capture::read(*offer, rules);
            if (offered) {
                captureQueue_.addOperation([this, offered = std::move(*offered), rules, created,
                                            count] { storeKept(offered, rules, created, count); },
                                           QualityOfService::UserInitiated);
            } else if (!offer->types().isEmpty()) {
                host_.mainQueue().runSoon([this, count] { decideContent(count, QString()); });
            }
        };
        if (pasteboard_->readsOnMainThreadOnly()) {
            readAndKeep();
        } else {
            readQueue_.addOperation(readAndKeep, QualityOfService::UserInitiated);
        }
    }
    changeCount_ = count;
    emit clipboardCountsChanged();
}

void ClipboardWatcher::holdPasses()
{
    held_ = true;
}

void ClipboardWatcher::releasePasses()
{
    held_ = false;
    if (std::exchange(checkWhenReleased_, false)) {
        QMetaObject::invokeMethod(this, &ClipboardWatcher::checkBoards, Qt::QueuedConnection);
    }
}

bool ClipboardWatcher::hasPendingWork() const
{
    return (pasteboard_ && changeCount_ != pasteboard_->changeCount()) || readQueue_.operationCount() > 0
           || captureQueue_.operationCount() > 0;
}

void ClipboardWatcher::storeKept(const Capture::Offered& offered, const Capture::Rules& rules, qint64 created,
                                 int change)
{
    const Capture::Kept kept = Capture::keep(offered, rules, created, host_.fileCachePath(),
                                             [this](const QString& md5) { return host_.bumpIfStored(md5); });
    host_.storeKept(kept);
    host_.mainQueue().runSoon([this, change, digest = kept.digest] { decideContent(change, digest); });
}

void ClipboardWatcher::decideContent(int change, const QString& digest)
{
    // Passes end in order, but one that refuses as it reads may tell before an
    // earlier one that stores.
    if (change >= ownerContent_.change) {
        ownerContent_ = {change, digest};
    }
}

std::optional<QString> ClipboardWatcher::keptContent(int change) const
{
    if (ownerContent_.change != change || ownerContent_.digest.isEmpty()) {
        return std::nullopt;
    }
    return ownerContent_.digest;
}

void ClipboardWatcher::afterPasses(std::function<void()> work)
{
    // Each queue hands on to the next once what it holds now is done.
    const auto after = [](OperationQueue& queue, std::function<void()> next) -> std::function<void()> {
        return [&queue, next] { queue.addOperation(next, QualityOfService::UserInitiated); };
    };
    after(readQueue_,
          after(captureQueue_, after(host_.storeWriterQueue(), after(host_.mainQueue(), std::move(work)))))();
}

// What a quitting program's clipboard may make the program hold: of each target
// what capture would read of its kind, and twice the largest of them in all.
ClipboardKeeper::Limits ClipboardWatcher::keepingLimits() const
{
    // While capture is paused nothing of a clipboard is read, handed over or not.
    if (host_.isCapturePaused()) {
        return {};
    }
    const Capture::Rules rules = host_.captureRules();
    const qsizetype textBytes = TextBounds::maxUtf8Bytes(rules.wordLimit);
    const qsizetype dataBytes = std::max<qsizetype>(Capture::kMaxMarkupBytes, rules.sizeLimit);
    return {textBytes, dataBytes, textBytes + 2 * dataBytes};
}

void ClipboardWatcher::applyClipboardKeeping()
{
    if (keeper_) {
        keeper_->setKeeping(host_.keepsClipboard(), [this] { return keepingLimits(); });
    }
}

void ClipboardWatcher::keepHandedOverClipboard(const HandedOverClipboard& clipboard)
{
    if (!pasteboard_ || !host_.keepsClipboard() || clipboard.content.isEmpty()) {
        return;
    }
    const auto readMarker = [&clipboard]() -> std::optional<QString> {
        for (const auto& [target, bytes] : clipboard.content) {
            if (target == Capture::kPasswordManagerHint && bytes.size() <= Capture::kMaxMarkerBytes) {
                return QString::fromUtf8(bytes);
            }
        }
        return std::nullopt;
    };
    if (host_.isFilteredSource() || Capture::isMarkedSecret(clipboard.offered, readMarker)) {
        qCInfo(lcCapture).noquote() << "the clipboard of a program that quit is not kept: it is filtered as secret";
        return;
    }
    checkBoards(); // a change the watcher has not taken yet
    const int change = pasteboard_->changeCount();
    const auto keep = [this, clipboard, change] {
        if (!keptContent(change)) {
            qCInfo(lcCapture).noquote() << "the clipboard of a program that quit is not kept: its copy was not";
            return;
        }
        // While its pass ran, the program may have gone, leaving the clipboard
        // empty, or another one may have taken it.
        const int now = pasteboard_->changeCount();
        if (now == change || (now == change + 1 && pasteboard_->isEmpty())) {
            putOnClipboard([&] { return pasteboard_->writeTargets(clipboard.content); });
        }
    };
    // At once when the content's pass has told, as the program waits.
    if (ownerContent_.change == change) {
        keep();
    } else {
        afterPasses(keep);
    }
}

void ClipboardWatcher::putBackNewestCopy()
{
    // The put-back waits for the passes of the owner's content and of the
    // emptied clipboard: it needs to know what the content became, and a pass
    // still reading would take the put-back for a new copy and bump its date.
    checkBoards(); // a change the watcher has not taken yet
    afterPasses([this] { putBackNewestCopyNow(); });
}

void ClipboardWatcher::putBackNewestCopyNow()
{
    // Someone may have taken the clipboard since its owner went.
    if (!pasteboard_ || !host_.keepsClipboard() || !pasteboard_->isEmpty()) {
        return;
    }
    // Only what was on the clipboard as its owner went: the copy (the newest,
    // as its pass made it) that the content of the change just before the
    // clipboard emptied became. Content refused, never seen or deleted since
    // leaves it empty.
    const std::optional<QString> digest = keptContent(pasteboard_->changeCount() - 1);
    const std::optional<Copy> copy = digest ? host_.storedCopy(*digest) : std::nullopt;
    if (!copy) {
        qCInfo(lcCapture).noquote() << "the clipboard of a program that went stays empty: its copy was not kept";
        return;
    }
    copyBack(*copy);
}

void ClipboardWatcher::resetClipboard()
{
    if (!pasteboard_) {
        return;
    }
    changeCount_ = pasteboard_->clearContents();
    lastResetCount_ = changeCount_;
    emit clipboardCountsChanged();
}

bool ClipboardWatcher::copyBack(const Copy& copy)
{
    if (!pasteboard_) {
        return false;
    }
    if (copy.isText()) {
        if (copy.content.isEmpty()) {
            return false;
        }
        return putOnClipboard([&] { return pasteboard_->writeString(copy.content); });
    }
    // The cached file, or the original when the cache has lost it.
    for (const QString& path : {copy.curl, copy.url}) {
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            continue;
        }
        // A file pasted from here keeps the cached file's mode: it gets the mode
        // of any new file of the user's, while the cache folders stay private.
        if (path == copy.curl) {
            (void)giveNewFileMode(path); // pasted all the same, as it was
        }
        const QUrl file = QUrl::fromLocalFile(path);
        const std::optional<QByteArray> png = pngData(path);
        return putOnClipboard(
            [&] { return png ? pasteboard_->writeImageFile(file, *png) : pasteboard_->writeFileURLs({file}); });
    }
    return false;
}

bool ClipboardWatcher::putOnClipboard(const std::function<bool()>& write)
{
    changeCount_ = pasteboard_->clearContents();
    emit clipboardCountsChanged();
    return write();
}
