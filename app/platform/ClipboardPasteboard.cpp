#include "platform/ClipboardPasteboard.h"

#include "platform/CompoundText.h"
#include "platform/X11Connection.h"
#include "platform/X11SelectionReader.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QMimeData>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

// The clipboard's content as one read sees it: the owner's targets in its order,
// and the bytes of each (nullopt when they cannot be read or are more than the
// given size).
struct ClipboardContent {
    QStringList formats;
    std::function<std::optional<QByteArray>(const QString&, qsizetype)> data;
};

namespace {

const QString plainText = QStringLiteral("public.utf8-plain-text");
const QString webAddress = QStringLiteral("public.url");
const QString fileList = QStringLiteral("public.file-url");
const QString uriList = QStringLiteral("text/uri-list");
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
// A list of some ten thousand files; only the first few dozen are ever taken.
constexpr qsizetype kMaxUrlListBytes = 4 * 1024 * 1024;

// The URLs of a URL-list target: text/uri-list holds one URL a line (CRLF or LF)
// and comment lines; x-special/gnome-copied-files begins with the operation
// ("copy" or "cut"). Some file managers end the list with NUL bytes. Qt shows
// text/x-moz-url as text/uri-list.
QList<QUrl> urlsIn(const QString& mime, QByteArray bytes)
{
    bytes.replace('\0', '\n');
    QList<QByteArray> lines = bytes.split('\n');
    if (mime == gnomeCopiedFiles && !lines.isEmpty()) {
        const QByteArray operation = lines.first().trimmed();
        if (operation == "copy" || operation == "cut") {
            lines.removeFirst();
        }
    }
    QList<QUrl> urls;
    for (const QByteArray& line : std::as_const(lines)) {
        const QByteArray entry = line.trimmed();
        if (entry.isEmpty() || entry.startsWith('#')) {
            continue;
        }
        const QUrl url = QUrl::fromEncoded(entry);
        if (url.isValid() && !url.scheme().isEmpty()) {
            urls.append(url);
        }
    }
    return urls;
}

// A URL list that names no file stands for a web address; one that names files
// stays a list of files.
bool isWebAddressList(const QList<QUrl>& urls)
{
    return !urls.isEmpty() && std::none_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// The text targets, best first: UTF-8 as the owner wrote it (GTK serves the
// text/plain targets with CRLF line ends, and text/plain itself in ASCII), then
// the encodings of older X programs, COMPOUND_TEXT before STRING, which holds
// only what Latin-1 can.
const QStringList& textTargets()
{
    static const QStringList targets = {
        "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "COMPOUND_TEXT", "STRING", "TEXT"};
    return targets;
}

// MIME types compare without regard to case; X11 target names do not.
QString normalizedTarget(const QString& mime)
{
    return mime.startsWith("text/", Qt::CaseInsensitive) ? mime.toLower() : mime;
}

QString identifierFor(const QString& mime, const ClipboardContent& content)
{
    static const QHash<QString, QString> identifiers = {
        {"text/html", "public.html"},         {"text/rtf", "public.rtf"},    {"application/rtf", "public.rtf"},
        {"image/png", "public.png"},          {"image/jpeg", "public.jpeg"}, {"image/tiff", "public.tiff"},
        {"application/pdf", "com.adobe.pdf"}, {gnomeCopiedFiles, fileList},
    };
    if (textTargets().contains(normalizedTarget(mime))) {
        return plainText;
    }
    if (mime == uriList) {
        return isWebAddressList(urlsIn(mime, content.data(mime, kMaxUrlListBytes).value_or(QByteArray()))) ? webAddress
                                                                                                           : fileList;
    }
    return identifiers.value(normalizedTarget(mime), mime);
}

// The content's targets in the owner's order as (identifier, MIME type): pseudo-
// targets left out, and only the first MIME type of each identifier.
QList<std::pair<QString, QString>> contentTargets(const ClipboardContent& content)
{
    QList<std::pair<QString, QString>> targets;
    for (const QString& mime : content.formats) {
        if (X11SelectionReader::isPseudoTarget(mime)) {
            continue;
        }
        const QString identifier = identifierFor(mime, content);
        const bool known =
            std::any_of(targets.begin(), targets.end(), [&](const auto& target) { return target.first == identifier; });
        if (!known) {
            targets.append({identifier, mime});
        }
    }
    return targets;
}

// The target to read a type from: the best text target the owner offers, the
// file list in text/uri-list where it is offered, else the first target of the type.
QString mimeTypeFor(const QString& type, const ClipboardContent& content)
{
    if (type == plainText) {
        for (const QString& text : textTargets()) {
            const auto offered = std::find_if(content.formats.begin(), content.formats.end(),
                                              [&](const QString& mime) { return normalizedTarget(mime) == text; });
            if (offered != content.formats.end()) {
                return *offered;
            }
        }
    }
    if (type == fileList && content.formats.contains(uriList)) {
        return uriList;
    }
    const auto targets = contentTargets(content);
    const auto found =
        std::find_if(targets.begin(), targets.end(), [&](const auto& target) { return target.first == type; });
    return found == targets.end() ? QString() : found->second;
}

// The target a type is read from, and its bytes.
std::optional<std::pair<QString, QByteArray>> readType(const QString& type, qsizetype maxBytes,
                                                       const ClipboardContent& content)
{
    const QString mime = mimeTypeFor(type, content);
    const std::optional<QByteArray> bytes = mime.isEmpty() ? std::nullopt : content.data(mime, maxBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return std::pair(mime, *bytes);
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    [[maybe_unused]] const QString decoded = decoder.decode(bytes); // decodes as it is converted
    return !decoder.hasError();
}

// STRING is Latin-1 and COMPOUND_TEXT has escapes of its own; TEXT is whichever
// the owner chose, or UTF-8. HTML names its encoding in a byte order mark or a
// meta charset, and is UTF-8 without one; the other text targets are UTF-8.
QString decodedText(const QString& mime, const QByteArray& bytes)
{
    if (mime == "STRING") {
        return QString::fromLatin1(bytes);
    }
    if (mime == "COMPOUND_TEXT" || (mime == "TEXT" && !isUtf8(bytes))) {
        return decodeCompoundText(bytes);
    }
    if (normalizedTarget(mime) == "text/html") {
        return QStringDecoder(QStringConverter::encodingForHtml(bytes).value_or(QStringConverter::Utf8)).decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// Only regular files are probed: opening a FIFO or a device could block. The
// probe reads the file's header, not the image.
bool isReadableImageFile(const QUrl& url)
{
    if (!url.isLocalFile()) {
        return false;
    }
    const QFileInfo info(url.toLocalFile());
    return info.isFile() && !QImageReader::imageFormat(info.filePath()).isEmpty();
}

// File URLs as file managers take them: text/uri-list, and GNOME's list that
// begins with the operation.
QMimeData* fileURLData(const QList<QUrl>& urls)
{
    auto* data = new QMimeData;
    data->setUrls(urls);
    QByteArray copied = "copy";
    for (const QUrl& url : urls) {
        copied += '\n' + url.toEncoded();
    }
    data->setData(gnomeCopiedFiles, copied);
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
            data->setData("text/plain", decodedText(found->first, found->second).toUtf8());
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

QStringList ClipboardPasteboard::types() const
{
    QStringList identifiers;
    for (const auto& target : contentTargets(content())) {
        identifiers.append(target.first);
    }
    return identifiers;
}

std::optional<QString> ClipboardPasteboard::stringForType(const QString& type, qsizetype maxBytes) const
{
    const auto read = readType(type, maxBytes, content());
    if (!read) {
        return std::nullopt;
    }
    const auto& [mime, bytes] = *read;
    if (type == webAddress) {
        return urlsIn(mime, bytes).value(0).toString();
    }
    return decodedText(mime, bytes);
}

std::optional<QByteArray> ClipboardPasteboard::dataForType(const QString& type, qsizetype maxBytes) const
{
    const auto read = readType(type, maxBytes, content());
    if (!read) {
        return std::nullopt;
    }
    const auto& [mime, bytes] = *read;
    return type == plainText ? decodedText(mime, bytes).toUtf8() : bytes;
}

QList<QUrl> ClipboardPasteboard::imageFileURLs() const
{
    QList<QUrl> images;
    const ClipboardContent current = content();
    const QString list = current.formats.contains(uriList) ? uriList : gnomeCopiedFiles;
    if (current.formats.contains(list)) {
        const QList<QUrl> urls = urlsIn(list, current.data(list, kMaxUrlListBytes).value_or(QByteArray()));
        std::copy_if(urls.begin(), urls.end(), std::back_inserter(images), isReadableImageFile);
    }
    return images;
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
