#include "platform/ClipboardPasteboard.h"

#include "platform/X11Connection.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QMimeData>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>

namespace {

const QString plainText = QStringLiteral("public.utf8-plain-text");
const QString webAddress = QStringLiteral("public.url");
const QString uriList = QStringLiteral("text/uri-list");
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// Targets that describe the selection instead of holding content: the ICCCM ones,
// and the alias Qt adds for any image it can convert.
bool isPseudoTarget(const QString& mime)
{
    static const QStringList targets = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "BITMAP",
                                        "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY",
                                        "application/x-qt-image"};
    return targets.contains(mime);
}

// The URLs of a URL-list target: text/uri-list holds one URL a line and comment
// lines; x-special/gnome-copied-files begins with the operation ("copy" or "cut").
// Qt shows text/x-moz-url as text/uri-list.
QList<QUrl> urlsIn(const QString& mime, const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (mime == gnomeCopiedFiles) {
        lines.removeFirst();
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

QString identifierFor(const QString& mime, const QMimeData& data)
{
    static const QHash<QString, QString> identifiers = {
        {"text/plain", plainText},
        {"text/plain;charset=utf-8", plainText},
        {"UTF8_STRING", plainText},
        {"COMPOUND_TEXT", plainText},
        {"STRING", plainText},
        {"TEXT", plainText},
        {"text/html", "public.html"},
        {"text/rtf", "public.rtf"},
        {"application/rtf", "public.rtf"},
        {"image/png", "public.png"},
        {"image/jpeg", "public.jpeg"},
        {"image/tiff", "public.tiff"},
        {"application/pdf", "com.adobe.pdf"},
    };
    if (mime == uriList) {
        return isWebAddressList(urlsIn(mime, data.data(mime))) ? webAddress : mime;
    }
    return identifiers.value(mime, mime);
}

// The content's targets in the owner's order as (identifier, MIME type): pseudo-
// targets left out, and only the first MIME type of each identifier.
QList<std::pair<QString, QString>> contentTargets(const QMimeData& data)
{
    QList<std::pair<QString, QString>> targets;
    const QStringList formats = data.formats();
    for (const QString& mime : formats) {
        if (isPseudoTarget(mime)) {
            continue;
        }
        const QString identifier = identifierFor(mime, data);
        const bool known = std::any_of(targets.begin(), targets.end(),
                                       [&](const auto& target) { return target.first == identifier; });
        if (!known) {
            targets.append({identifier, mime});
        }
    }
    return targets;
}

QString mimeTypeFor(const QString& type, const QMimeData& data)
{
    const auto targets = contentTargets(data);
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [&](const auto& target) { return target.first == type; });
    return found == targets.end() ? QString() : found->second;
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

} // namespace

ClipboardPasteboard::ClipboardPasteboard(QObject* parent)
    : Pasteboard(parent), clipboard_(QGuiApplication::clipboard())
{
    if (xcb_connection_t* connection = x11Connection()) {
        clipboardAtom_ = internAtom(connection, "CLIPBOARD");
    }
    connect(clipboard_, &QClipboard::dataChanged, this, &ClipboardPasteboard::clipboardChanged);
}

int ClipboardPasteboard::changeCount() const
{
    return count_;
}

QStringList ClipboardPasteboard::types() const
{
    QStringList identifiers;
    if (const QMimeData* data = clipboard_->mimeData()) {
        for (const auto& target : contentTargets(*data)) {
            identifiers.append(target.first);
        }
    }
    return identifiers;
}

std::optional<QString> ClipboardPasteboard::stringForType(const QString& type) const
{
    const QMimeData* data = clipboard_->mimeData();
    const QString mime = data ? mimeTypeFor(type, *data) : QString();
    if (mime.isEmpty()) {
        return std::nullopt;
    }
    // Qt chooses among the text targets and decodes their encodings.
    if (type == plainText) {
        return data->text();
    }
    if (mime == "text/html") {
        return data->html();
    }
    const QByteArray bytes = data->data(mime);
    if (type == webAddress) {
        return urlsIn(mime, bytes).value(0).toString();
    }
    return QString::fromUtf8(bytes);
}

std::optional<QByteArray> ClipboardPasteboard::dataForType(const QString& type) const
{
    const QMimeData* data = clipboard_->mimeData();
    const QString mime = data ? mimeTypeFor(type, *data) : QString();
    if (mime.isEmpty()) {
        return std::nullopt;
    }
    return type == plainText ? data->text().toUtf8() : data->data(mime);
}

QList<QUrl> ClipboardPasteboard::imageFileURLs() const
{
    QList<QUrl> images;
    const QMimeData* data = clipboard_->mimeData();
    if (!data) {
        return images;
    }
    const QStringList formats = data->formats();
    const auto list = std::find_if(formats.begin(), formats.end(),
                                   [](const QString& mime) { return mime == uriList || mime == gnomeCopiedFiles; });
    if (list != formats.end()) {
        const QList<QUrl> urls = urlsIn(*list, data->data(*list));
        std::copy_if(urls.begin(), urls.end(), std::back_inserter(images), isReadableImageFile);
    }
    return images;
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
    auto* data = new QMimeData;
    data->setUrls(urls);
    QByteArray copied = "copy";
    for (const QUrl& url : urls) {
        copied += '\n' + url.toEncoded();
    }
    data->setData(gnomeCopiedFiles, copied);
    return write(data);
}

bool ClipboardPasteboard::write(QMimeData* data)
{
    // Content written into the clipboard we have just cleared completes that one
    // change, as the clearing's count promised.
    const bool fillsOwnClearing = data && ownWrite_ == OwnWrite::Cleared;
    writing_ = true;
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
    const bool written = !clipboardAtom_ || (ownOwner_ != XCB_NONE) == (data != nullptr);
    ownWrite_ = !written ? OwnWrite::None : data ? OwnWrite::Content : OwnWrite::Cleared;
    return written;
}

void ClipboardPasteboard::clipboardChanged()
{
    if (writing_ || isOwnWriteStillCurrent()) {
        return;
    }
    ++count_;
    ownWrite_ = OwnWrite::None;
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
