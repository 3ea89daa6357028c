#include "platform/ClipboardPasteboard.h"

#include "platform/ClipboardContent.h"
#include "platform/X11Connection.h"
#include "platform/X11SelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {

const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// File URLs as file managers take them: text/uri-list, and GNOME's list that
// begins with the operation.
QMimeData* fileURLData(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setData(gnomeCopiedFiles, ClipboardContent::copiedFilesList(urls));
    return data;
}

// Another program's targets as Qt serves them. Qt answers UTF8_STRING, STRING
// and TEXT from its text/plain entry, so the text goes there in UTF-8, taken
// from the target that holds it best; every other target goes as it came.
QMimeData* targetData(const QList<std::pair<QString, QByteArray>>& targets)
{
    static const QStringList textTargets = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/plain", "TEXT"};
    auto* data = new QMimeData;
    for (const QString& textTarget : textTargets) {
        const auto found = std::find_if(targets.begin(), targets.end(),
                                        [&](const auto& target) { return target.first == textTarget; });
        if (found != targets.end()) {
            data->setData("text/plain", ClipboardContent::decodedText(found->first, found->second).toUtf8());
            break;
        }
    }
    for (const auto& [target, bytes] : targets) {
        if (!textTargets.contains(target) && !X11SelectionReader::isPseudoTarget(target)) {
            data->setData(target, bytes);
        }
    }
    return data;
}

} // namespace

ClipboardPasteboard::ClipboardPasteboard(QObject* parent) : Pasteboard(parent), clipboard_(QGuiApplication::clipboard())
{
    if (xcb_connection_t* connection = x11Connection()) {
        clipboardAtom_ = internAtom(connection, "CLIPBOARD");
        reportsChanges_ = hasExtension(connection, "XFIXES");
        polledOwner_ = selectionOwner();
        reader_ = std::make_unique<X11SelectionReader>();
        if (!reader_->isConnected()) {
            reader_.reset();
        }
    }
    connect(clipboard_, &QClipboard::dataChanged, this, &ClipboardPasteboard::clipboardChanged);
}

ClipboardPasteboard::~ClipboardPasteboard() = default;

int ClipboardPasteboard::changeCount() const
{
    if (clipboardAtom_ && !reportsChanges_) {
        const uint32_t owner = selectionOwner();
        if (owner != polledOwner_ && !isOwnWriteStillCurrent()) {
            ++count_;
        }
        polledOwner_ = owner;
    }
    return count_;
}

bool ClipboardPasteboard::reportsChanges() const
{
    return reportsChanges_;
}

bool ClipboardPasteboard::readsOnMainThreadOnly() const
{
    return !reader_;
}

std::unique_ptr<PasteboardOffer> ClipboardPasteboard::currentOffer() const
{
    return std::make_unique<ContentOffer>(content());
}

// Our own content is read from Qt on the main thread: the X server would ask
// this very thread for it. Everything else goes through the reader, from any
// thread; without X11 the clipboard is read on the main thread only.
ClipboardContent ClipboardPasteboard::content() const
{
    const bool onMainThread = QThread::currentThread() == clipboard_->thread();
    if (onMainThread && (!reader_ || clipboard_->ownsClipboard())) {
        const QMimeData* data = clipboard_->mimeData();
        if (!data) {
            return {};
        }
        return {data->formats(), [data](const QString& mime, qsizetype maxBytes) {
                    const QByteArray bytes = data->data(mime);
                    return bytes.size() > maxBytes ? std::nullopt : std::optional(bytes);
                }};
    }
    if (!reader_) {
        return {};
    }
    return {ownerTargets(),
            [reader = reader_.get()](const QString& mime, qsizetype maxBytes) { return reader->read(mime, maxBytes); }};
}

QStringList ClipboardPasteboard::ownerTargets() const
{
    // Without change reports a new owner is only seen by polling: ask each time.
    if (!reportsChanges_) {
        return reader_->targets();
    }
    // The generation is taken before asking: a change while the owner answers
    // makes the next read ask again. No answer is not kept: the owner may only
    // have been slow.
    const int generation = generation_.load();
    {
        const std::lock_guard lock(targetsMutex_);
        if (targets_ && targets_->first == generation) {
            return targets_->second;
        }
    }
    QStringList targets = reader_->targets();
    if (!targets.isEmpty()) {
        const std::lock_guard lock(targetsMutex_);
        targets_ = std::pair(generation, targets);
    }
    return targets;
}

int ClipboardPasteboard::clearContents()
{
    write(nullptr);
    return count_;
}

bool ClipboardPasteboard::writeString(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    return write(data);
}

bool ClipboardPasteboard::writeFileURLs(const QList<QUrl>& urls)
{
    return write(fileURLData(urls));
}

bool ClipboardPasteboard::writeImageFile(const QUrl& file, const QByteArray& png)
{
    QMimeData* data = fileURLData({file});
    data->setData("image/png", png);
    return write(data);
}

bool ClipboardPasteboard::writeTargets(const QList<std::pair<QString, QByteArray>>& targets)
{
    return write(targetData(targets));
}

bool ClipboardPasteboard::write(QMimeData* data)
{
    // Content written into the clipboard we have just cleared completes that one
    // change, as the clearing's count promised.
    const bool fillsOwnClearing = data && ownWrite_ == OwnWrite::Cleared;
    writing_ = true;
    ++generation_;
    if (data) {
        clipboard_->setMimeData(data);
    } else {
        clipboard_->clear();
    }
    writing_ = false;
    if (!fillsOwnClearing) {
        ++count_;
    }
    ownOwner_ = selectionOwner();
    polledOwner_ = ownOwner_;
    const bool written = !clipboardAtom_ || (ownOwner_ != XCB_NONE) == (data != nullptr);
    ownWrite_ = !written ? OwnWrite::None : data ? OwnWrite::Content : OwnWrite::Cleared;
    return written;
}

void ClipboardPasteboard::clipboardChanged()
{
    ++generation_;
    if (writing_ || isOwnWriteStillCurrent()) {
        return;
    }
    ++count_;
    ownWrite_ = OwnWrite::None;
    if (clipboardAtom_ && !reportsChanges_) {
        polledOwner_ = selectionOwner(); // counted here, not again by the next poll
    }
    emit changed();
}

// Qt's late report of our own write arrives while the selection still has the
// owner our write gave it; any other program's change gives it another owner.
bool ClipboardPasteboard::isOwnWriteStillCurrent() const
{
    return clipboardAtom_ && ownWrite_ != OwnWrite::None && selectionOwner() == ownOwner_;
}

uint32_t ClipboardPasteboard::selectionOwner() const
{
    xcb_connection_t* connection = x11Connection();
    if (!clipboardAtom_ || !connection) {
        return XCB_NONE;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardAtom_), nullptr),
        &std::free);
    return reply ? reply->owner : XCB_NONE;
}
