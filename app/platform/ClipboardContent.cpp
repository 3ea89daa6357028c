#include "platform/ClipboardContent.h"

#include "platform/CompoundText.h"
#include "platform/X11SelectionReader.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <utility>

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
    if (ClipboardContent::isTextTarget(mime)) {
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

QStringList ContentOffer::types() const
{
    QStringList identifiers;
    for (const auto& target : contentTargets(content_)) {
        identifiers.append(target.first);
    }
    return identifiers;
}

std::optional<QString> ContentOffer::stringForType(const QString& type, qsizetype maxBytes) const
{
    const auto read = readType(type, maxBytes, content_);
    if (!read) {
        return std::nullopt;
    }
    const auto& [mime, bytes] = *read;
    if (type == webAddress) {
        return urlsIn(mime, bytes).value(0).toString();
    }
    return ClipboardContent::decodedText(mime, bytes);
}

std::optional<QByteArray> ContentOffer::dataForType(const QString& type, qsizetype maxBytes) const
{
    const auto read = readType(type, maxBytes, content_);
    if (!read) {
        return std::nullopt;
    }
    const auto& [mime, bytes] = *read;
    return type == plainText ? ClipboardContent::decodedText(mime, bytes).toUtf8() : bytes;
}

QList<QUrl> ContentOffer::imageFileURLs() const
{
    QList<QUrl> images;
    const QString list = content_.formats.contains(uriList) ? uriList : gnomeCopiedFiles;
    if (content_.formats.contains(list)) {
        const QList<QUrl> urls = urlsIn(list, content_.data(list, kMaxUrlListBytes).value_or(QByteArray()));
        std::copy_if(urls.begin(), urls.end(), std::back_inserter(images), isReadableImageFile);
    }
    return images;
}

QString ClipboardContent::decodedText(const QString& mime, const QByteArray& bytes)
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

bool ClipboardContent::isTextTarget(const QString& target)
{
    return textTargets().contains(normalizedTarget(target));
}

QByteArray ClipboardContent::copiedFilesList(const QList<QUrl>& urls)
{
    QByteArray copied = "copy";
    for (const QUrl& url : urls) {
        copied += '\n' + url.toEncoded();
    }
    return copied;
}

namespace {
// A target's bytes as first read, or the size a read found them larger than.
struct RememberedRead {
    std::optional<QByteArray> bytes;
    qsizetype askedBytes = 0;
};
} // namespace

ContentOffer::ContentOffer(ClipboardContent content) : content_(std::move(content))
{
    auto reads = std::make_shared<QHash<QString, RememberedRead>>();
    content_.data = [reads, read = std::move(content_.data)](const QString& mime,
                                                             qsizetype maxBytes) -> std::optional<QByteArray> {
        const auto known = reads->constFind(mime);
        if (known != reads->constEnd() && (known->bytes || known->askedBytes >= maxBytes)) {
            if (known->bytes && known->bytes->size() > maxBytes) {
                return std::nullopt;
            }
            return known->bytes;
        }
        std::optional<QByteArray> bytes = read ? read(mime, maxBytes) : std::nullopt;
        reads->insert(mime, {bytes, maxBytes});
        return bytes;
    };
}
