#include "core/Capture.h"

#include "base/Logging.h"
#include "core/ImageSource.h"
#include "core/RtfReader.h"
#include "core/TextBounds.h"
#include "core/Variables.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <algorithm>
#include <torven/TVNCore.h>

namespace {
using Capture::kPasswordManagerHint;

// Only a web or file address is kept for a picture, not a data: address that
// holds the picture again.
constexpr qsizetype kMaxImageAddressLength = 2048;

bool containsIgnoringCase(const QStringList& list, const QString& value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

// Image data that the image readers would refuse to decode is no image copy. An
// encoded image is about as large as its pixels at most.
qsizetype maxImageBytes()
{
    const qsizetype pixelBytes = qsizetype(QImageReader::allocationLimit()) * 1024 * 1024;
    return pixelBytes > 0 ? pixelBytes + pixelBytes / 8 : PasteboardOffer::kMaxTransferBytes;
}

QString keptImageAddress(const std::optional<QString>& source)
{
    const QUrl url(source.value_or(QString()));
    const bool kept = source && source->size() <= kMaxImageAddressLength && url.isValid()
                      && QStringList({"http", "https", "file"}).contains(url.scheme());
    return kept ? *source : QString();
}

bool isImageDataType(const QString& type)
{
    const Variables& g = Variables::shared();
    // Browsers and image programs offer image/* first where other desktops use a
    // dynamic type; both take the image-data branch.
    return type.contains(g.typeKeySafariContextMenu) || type.startsWith("image/") || type == g.typePNG
           || type == g.typeJPEG || type == g.typeTIFF;
}

// The first offered type that capture reads decides. Programs offer private
// types of their own, for pasting into themselves, before the common ones.
QString decidingType(const QStringList& types)
{
    const Variables& g = Variables::shared();
    const QStringList read = {g.typePlainText,  g.typeRichText,           g.typeHTML,
                              g.typeWebArchive, g.typeAppleNotesRichText, g.typeFileURL};
    const auto decides = std::find_if(
        types.begin(), types.end(), [&](const QString& type) { return read.contains(type) || isImageDataType(type); });
    return decides != types.end() ? *decides : types.first();
}

// Toolkits offer one picture in many types: a lossless one keeps it as it was.
void readImageData(const PasteboardOffer& offer, qsizetype maxBytes, Capture::Offered& offered)
{
    const Variables& g = Variables::shared();
    for (const QString& type : {g.typePNG, g.typeTIFF, g.typeJPEG, g.typePDF}) {
        if (auto data = offer.dataForType(type, maxBytes)) {
            offered.imageData = std::move(data);
            offered.imageType = type;
            return;
        }
    }
}

// A text as it is compared with the keywords: one line end at its end is not
// part of it (`echo word` prints one).
QString withoutTrailingLineEnd(const QString& text)
{
    for (const QLatin1String lineEnd : {QLatin1String("\r\n"), QLatin1String("\n")}) {
        if (text.endsWith(lineEnd)) {
            return text.chopped(lineEnd.size());
        }
    }
    return text;
}

// The text of a clipboard whose first type is image data: its web address, else
// its plain text.
QString imageBranchText(const Capture::Offered& offered)
{
    return offered.urlText.value_or(offered.plainText.value_or(QString()));
}

// The text the deciding type gives; nothing when the content it promised could
// not be read.
std::optional<QString> extractText(const Capture::Offered& offered)
{
    const Variables& g = Variables::shared();
    const QString& first = offered.firstType;
    if (first == g.typePlainText || first == g.typeWebArchive || first == g.typeAppleNotesRichText) {
        return offered.plainText;
    }
    if (first == g.typeRichText) {
        if (!offered.firstData) {
            return std::nullopt;
        }
        // Some programs put bytes in front of the document: it starts at the first "{".
        const qsizetype start = offered.firstData->indexOf('{');
        if (start < 0) {
            return std::nullopt;
        }
        return rtfToPlainText(offered.firstData->mid(start));
    }
    if (first == g.typeFileURL) {
        return QString(); // the files are taken below
    }
    if (first == g.typeHTML) {
        if (offered.plainText) {
            return offered.plainText;
        }
        if (!offered.firstString) {
            return std::nullopt;
        }
        if (offered.imageData) {
            return QString(); // a picture copy
        }
        return imageSource(*offered.firstString).value_or(QString());
    }
    if (isImageDataType(first)) {
        return imageBranchText(offered);
    }
    qCInfo(lcCapture).noquote() << "unknown text content type: " + first;
    return QString();
}

// The image files of the offer within the size limit and not stored yet, as
// copies, each read once for its digest. The first file within the limits,
// new or stored, is the content's digest when nothing before it is.
void keepImageFiles(const Capture::Offered& offered, const Capture::Rules& rules, qint64 created,
                    const QString& fileCachePath, const Capture::StoredCheck& isStored, Capture::Kept& kept)
{
    QList<Copy>& files = kept.files;
    QSet<QString> digests;
    for (const QUrl& url : offered.imageFiles) {
        if (files.size() > Variables::shared().maxBatchSize) {
            break;
        }
        const QString path = url.toLocalFile();
        const QString name = QFileInfo(path).fileName();
        if (name.isEmpty() || path.isEmpty()) {
            continue;
        }
        if (rules.keywordFilterOn && rules.keywords.contains(name)) {
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > rules.sizeLimit) {
            continue;
        }
        const QByteArray data = file.read(rules.sizeLimit + 1);
        if (file.error() != QFile::NoError || data.size() > rules.sizeLimit) {
            continue;
        }
        const QString digest = TVNCore::md5StringFromData(data);
        if (kept.digest.isEmpty()) {
            kept.digest = digest;
        }
        // The same bytes listed twice are one copy.
        if (digests.contains(digest) || isStored(digest)) {
            continue;
        }
        digests.insert(digest);
        files.append(Copy{name, created, fileCachePath + "/" + digest + "/" + name, digest, path});
    }
}
} // namespace

namespace Capture {

std::optional<TextRefusal> textRefusal(const QString& text, const Rules& rules)
{
    if (text.isEmpty()) {
        return TextRefusal::Empty;
    }
    // Fewer characters than the limit, and no more units than such a text takes.
    if (text.size() >= TextBounds::maxUnits(rules.wordLimit) || TextBounds::characterCount(text) >= rules.wordLimit) {
        return TextRefusal::TooLong;
    }
    if (rules.keywordFilterOn && rules.keywords.contains(withoutTrailingLineEnd(text))) {
        return TextRefusal::Keyword;
    }
    return std::nullopt;
}

bool isFilteredSource(const std::optional<FrontmostApplication>& app, bool appsFilterOn,
                      const QStringList& filteredApps)
{
    if (!app) {
        return false;
    }
    const QStringList& fixed = Variables::shared().generalFilters;
    for (const QString& id : {app->bundleIdentifier, app->localizedName}) {
        if (!id.isEmpty() && containsIgnoringCase(fixed, id)) {
            return true;
        }
    }
    return appsFilterOn && !filteredApps.isEmpty() && !app->localizedName.isEmpty()
           && filteredApps.contains(app->localizedName.toLower());
}

// A marker that is offered but cannot be read (refused, too slow, too long)
// counts as secret; so does an empty one, which is how Qt owners answer for a
// target they refuse.
bool isMarkedSecret(const QStringList& types, const std::function<std::optional<QString>()>& readMarker)
{
    for (const QString& type : types) {
        if (containsIgnoringCase(Variables::shared().generalFilters, type)) {
            return true;
        }
    }
    if (!types.contains(kPasswordManagerHint)) {
        return false;
    }
    const QString marker = readMarker().value_or(QString()).trimmed();
    return marker.isEmpty() || marker == "secret";
}

std::optional<Offered> read(const PasteboardOffer& offer, const Rules& rules)
{
    const Variables& g = Variables::shared();
    const QStringList types = offer.types();
    if (types.isEmpty()) {
        return std::nullopt;
    }
    // Password managers mark what they copy; such content is never read.
    if (isMarkedSecret(types, [&] { return offer.stringForType(kPasswordManagerHint, kMaxMarkerBytes); })) {
        return std::nullopt;
    }
    const qsizetype textBytes = TextBounds::maxUtf8Bytes(rules.wordLimit);
    // An offered text that cannot be read within the length limit is too long,
    // and so is any other form of it: nothing of the offer is kept.
    bool textUnreadable = false;
    const auto readText = [&](const QString& type) {
        std::optional<QString> text = offer.stringForType(type, textBytes);
        textUnreadable = textUnreadable || (!text && types.contains(type));
        return text;
    };

    Offered offered;
    offered.firstType = decidingType(types);
    const QString& first = offered.firstType;
    if (first == g.typePlainText || first == g.typeWebArchive || first == g.typeAppleNotesRichText
        || first == g.typeHTML) {
        offered.plainText = readText(g.typePlainText);
    } else if (first == g.typeRichText) {
        offered.firstData = offer.dataForType(g.typeRichText, kMaxMarkupBytes);
    } else if (isImageDataType(first)) {
        offered.urlText = readText(g.typeURL);
        offered.plainText = readText(g.typePlainText);
    }
    if (textUnreadable) {
        return std::nullopt;
    }
    if (first == g.typeHTML && !offered.plainText) {
        offered.firstString = offer.stringForType(g.typeHTML, kMaxMarkupBytes);
        // A browser's "Copy Image" offers the picture beside HTML that only
        // shows it: the picture is the copy, where it may be stored.
        if (rules.sizeLimit > 0 && offered.firstString && htmlHoldsOnlyAnImage(*offered.firstString)) {
            readImageData(offer, std::min<qsizetype>(rules.sizeLimit, maxImageBytes()), offered);
            offered.imageAddress = keptImageAddress(imageSource(*offered.firstString));
        }
    } else if (isImageDataType(first) && rules.sizeLimit > 0 && imageBranchText(offered).isEmpty()) {
        // An image offered beside an empty text is still an image.
        readImageData(offer, maxImageBytes(), offered);
    }
    if (rules.sizeLimit > 0) {
        offered.imageFiles = offer.imageFileURLs();
    }
    return offered;
}

Kept keep(const Offered& offered, const Rules& rules, qint64 created, const QString& fileCachePath,
          const StoredCheck& isStored)
{
    Kept kept;
    const std::optional<QString> extracted = extractText(offered);
    if (!extracted) {
        return kept; // the content promised by the first type could not be read
    }
    const QString& text = *extracted;
    const std::optional<TextRefusal> refusal = textRefusal(text, rules);
    if (refusal == TextRefusal::Keyword) {
        return kept;
    }
    if (!refusal) {
        kept.digest = TVNCore::md5FromString(text);
        if (isStored(kept.digest)) {
            return kept;
        }
        kept.text = Copy{text, created, QString(), kept.digest, QString()};
    }
    if (rules.sizeLimit <= 0) {
        return kept;
    }
    if (text.isEmpty() && offered.imageData) {
        kept.picture = Picture{*offered.imageData, offered.imageType, offered.imageAddress};
        kept.digest = TVNCore::md5StringFromData(*offered.imageData);
    }
    keepImageFiles(offered, rules, created, fileCachePath, isStored, kept);
    return kept;
}

} // namespace Capture
