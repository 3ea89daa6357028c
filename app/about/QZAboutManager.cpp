/*
 * Holds the application's identity for the about window and manages the maker's news. fetchFeed
 * downloads the feed through download and checks it with QZAboutData::decode. cacheItems then
 * writes the dated entries as a JSON array to a private cache folder and fetches one banner per
 * listed item. Each banner is scaled on a worker thread and stored under a file named by the hash
 * of its address. loadItems reads the cache back, filters it by language and caps it, and itemURL
 * and openLink append a referral query built from the setup values.
 */
#include "about/QZAboutManager.h"

#include "about/QZAboutData.h"
#include "base/Files.h"
#include "base/Logging.h"
#include "core/MakerAddresses.h"
#include "platform/Workspace.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <memory>

namespace {
// Despite the extension, the file holds compact JSON, which cacheItems writes and loadItems reads.
const QString cacheFileName = QStringLiteral("about.plist");
// Our own cache file is small; anything much larger was not written by us.
constexpr qint64 maxCacheFileBytes = 4 * QZAboutManager::maxFeedBytes;
constexpr int bannerWidth = 110;
constexpr int bannerHeight = 90;

// "yyyy-MM-dd'T'HH:mm:ssZ": a time with its zone, "+0800", "+08:00" or "Z". A
// time without a zone says nothing about when it was.
std::optional<QDateTime> parseDate(const QString& text)
{
    // Static, so the pattern is compiled once. Group 7 captures the zone's sign and groups 8 and 9
    // its hours and minutes, with the colon optional. A bare Z leaves group 7 uncaptured and the
    // offset at zero.
    static const QRegularExpression pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:Z|([+-])(\d{2}):?(\d{2}))$)");
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    int offset = 0;
    if (match.hasCaptured(7)) {
        // The pattern accepts any two digits, so offsets beyond 14 hours or minutes beyond 59 are
        // refused here.
        if (number(8) > 14 || number(9) > 59) {
            return std::nullopt;
        }
        // "+08:00" gives 8 * 3600 = 28800 seconds, and "-05:30" gives -(5 * 3600 + 30 * 60) =
        // -19800.
        offset = (number(8) * 3600 + number(9) * 60) * (match.capturedView(7) == u"-" ? -1 : 1);
    }
    // QDate and QTime reject values the pattern lets through, such as month 13 or hour 24.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // Normalised to UTC, so the same instant compares and archives alike whichever zone the feed
    // used.
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

// An address that can be opened: it parses strictly and names its scheme.
std::optional<QUrl> address(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Relative addresses, which have no scheme, are refused along with malformed ones.
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// The banner scaled to cover 110 x 90 as PNG data; nothing when the data is no
// image or one too large to decode or to scale.
std::optional<QByteArray> scaledBanner(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is in megabytes. 4096 * 4096 pixels at 4 bytes each is 64 MiB, and one more is
    // added, giving 65.
    reader.setAllocationLimit(int(QZAboutManager::maxBannerPixels * 4 / (1024 * 1024)) + 1);
    // The size is checked before read, so an oversized image is refused before its pixels are
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > QZAboutManager::maxBannerSide
        || size.height() > QZAboutManager::maxBannerSide
        || qint64(size.width()) * size.height() > QZAboutManager::maxBannerPixels) {
        return std::nullopt;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    // ratio = max(110 / w, 90 / h), in whole numbers so that no rounding of the
    // ratio moves a side by one.
    const qint64 w = image.width(), h = image.height();
    qint64 newWidth = bannerWidth, newHeight = bannerHeight;
    // Cross-multiplies 110 / w >= 90 / h. For a 400 x 200 image, 110 * 200 = 22000 is less than 90
    // * 400 = 36000. So the height stays 90 and the width becomes 400 * 90 / 200 = 180.
    if (qint64(bannerWidth) * h >= qint64(bannerHeight) * w) {
        newHeight = h * bannerWidth / w;
    } else {
        newWidth = w * bannerHeight / h;
    }
    // A thin image can scale to a huge other side. A 1 x 8192 image would become 110 x 901120,
    // about 99 million pixels, which is above the cap, so it is refused.
    if (newWidth * newHeight > QZAboutManager::maxBannerPixels) {
        return std::nullopt;
    }
    // IgnoreAspectRatio is used because the computed size already keeps the ratio. One side comes
    // out exactly at 110 or 90, and the other side covers its target.
    const QImage scaled = image.scaled(int(newWidth), int(newHeight), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (scaled.isNull() || !QImageWriter(&out, "png").write(scaled)) {
        return std::nullopt;
    }
    return png;
}
} // namespace

QZAboutItem::QZAboutItem(QDateTime date, QString title, QString summary, QString imageURL, QString contentURL)
    : date(std::move(date)), title(std::move(title)), summary(std::move(summary)), imageURL(std::move(imageURL)),
      contentURL(std::move(contentURL))
{
}

QJsonObject QZAboutItem::archived() const
{
    // A UTC time in ISO form ends in Z, which parseDate accepts when the item is read back.
    return {{"date", date.toUTC().toString(Qt::ISODate)},
            {"title", title},
            {"summary", summary},
            {"imageURL", imageURL},
            {"contentURL", contentURL}};
}

std::optional<QZAboutItem> QZAboutItem::fromArchive(const QJsonObject& object)
{
    for (const char* key : {"date", "title", "summary", "imageURL", "contentURL"}) {
        if (!object.value(QLatin1String(key)).isString()) {
            return std::nullopt;
        }
    }
    // A stored date that fails parseDate makes the whole item unreadable.
    const auto date = parseDate(object.value("date").toString());
    if (!date) {
        return std::nullopt;
    }
    return QZAboutItem(*date, object.value("title").toString(), object.value("summary").toString(),
                       object.value("imageURL").toString(), object.value("contentURL").toString());
}

QZAboutManager& QZAboutManager::shared()
{
    // Created on the first call and parented to the application object, so it is deleted along
    // with it.
    static QZAboutManager* instance = new QZAboutManager(QCoreApplication::instance());
    return *instance;
}

QZAboutManager::QZAboutManager(QObject* parent)
    : QObject(parent),
      //: The value of the key "Language": the code of this translation, lower case.
      language_(tr("en_us"))
{
    qCInfo(lcAbout).noquote() << "QZ About Manager Init.";
    // Replies are deleted once their finished signal has been handled, so download never deletes
    // one itself.
    network_.setAutoDeleteReplies(true);
}

QZAboutManager::~QZAboutManager() = default;

void QZAboutManager::setup(const QString& name, const QImage& logo, const QString& description, const QString& version,
                           const QString& buildVersion, const QString& copyright, const QString& releaseNotes,
                           const QString& support, const QString& website)
{
    qCInfo(lcAbout).noquote() << "QZ About Manager Setup.";
    appName = name;
    appLogo = logo;
    appDescription = description;
    appVersion = version;
    appBuildVersion = buildVersion;
    appCopyright = copyright;
    releaseNotesURL = releaseNotes;
    supportURL = support;
    websiteURL = website;
    // The folder is created here when missing, and cacheItems tries again before writing.
    const QString directory = cacheDirectory();
    if (!QFileInfo::exists(directory)) {
        qCInfo(lcAbout).noquote() << "created feed cache path at: " + QUrl::fromLocalFile(directory + "/").toString();
        (void)makePrivateDirectory(directory); // a failure shows when the cache is written
    }
}

QString QZAboutManager::language() const
{
    // Lower-cased, so a translation giving "en_US" still matches the "en_us" test in loadItems.
    return language_.toLower();
}

QString QZAboutManager::cacheDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/"
           + QGuiApplication::desktopFileName() + "/.qzabout";
}

QString QZAboutManager::cacheFile() const
{
    return cacheDirectory() + "/" + cacheFileName;
}

QString QZAboutManager::imageFileURL(const QZAboutItem& item) const
{
    // The file name is the MD5 hex of the banner's address. The same address maps to the same file
    // across runs, which lets cacheImage skip it.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(item.imageURL.toUtf8(), QCryptographicHash::Md5).toHex());
    return cacheDirectory() + "/" + digest + (item.imageURL.endsWith(".png") ? ".png" : ".jpg");
}

void QZAboutManager::download(const QUrl& url, qint64 maxBytes, std::function<void(std::optional<QByteArray>)> done)
{
    QNetworkRequest request(url);
    // Qt's HTTP cache is neither read nor written, so every fetch reaches the server.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(transferTimeoutMsecs);
    request.setMaximumRedirectsAllowed(maxRedirects);
    QNetworkReply* reply = network_.get(request);
    ++downloadsInFlight_;
    // Qt reads from the network only while this small buffer has room, so a
    // document larger than allowed is refused before much of it is held.
    reply->setReadBufferSize(readChunkBytes);
    // The whole transfer, not only each pause in it, ends after the time-out.
    QTimer::singleShot(transferTimeoutMsecs, reply, &QNetworkReply::abort);
    auto body = std::make_shared<QByteArray>();
    auto readAvailable = [reply, maxBytes, body] {
        *body += reply->read(maxBytes + 1 - body->size());
        // A declared Content-Length above the limit aborts at the headers, before any body
        // arrives. A missing header reads as 0.
        if (body->size() > maxBytes || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes) {
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, readAvailable);
    connect(reply, &QNetworkReply::readyRead, reply, readAvailable);
    // An abort from the timer or from readAvailable also ends in finished with an error, so done
    // runs for each request.
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, maxBytes, done = std::move(done)] {
        // The feed is fetched once a run: an idle connection kept for reuse
        // would only wake the program when it expires, minutes later.
        if (--downloadsInFlight_ == 0) {
            // Deferred to the next event-loop turn and checked again, so a download started from
            // inside done keeps the connection.
            QTimer::singleShot(0, this, [this] {
                if (downloadsInFlight_ == 0) {
                    network_.clearConnectionCache();
                }
            });
        }
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt);
            return;
        }
        *body += reply->read(maxBytes + 1 - body->size());
        done(body->size() > maxBytes ? std::nullopt : std::optional(*body));
    });
}

void QZAboutManager::fetchFeed()
{
    // These are null QStrings until setup. An empty but set string passes this test.
    if (appName.isNull() || appVersion.isNull() || appBuildVersion.isNull()) {
        return;
    }
    const auto url = address(MakerAddresses::feedURL());
    if (!url) {
        return;
    }
    download(*url, maxFeedBytes, [this](std::optional<QByteArray> body) {
        // fetchFinished is emitted after an empty body, a failed download and a document that does
        // not decode, as well as after success.
        if (body && !body->isEmpty()) {
            QString error;
            const auto data = QZAboutData::decode(*body, &error);
            if (data) {
                cacheItems(*data);
            } else {
                qCWarning(lcAbout).noquote() << "failed to get data: " + error;
            }
        }
        emit fetchFinished();
    });
}

void QZAboutManager::cacheItems(const QZAboutData& data)
{
    QJsonArray archive;
    for (const QZAboutDataItemsObject& entry : data.items) {
        // Entries whose publish date lacks a zone or does not parse are left out of the cache.
        const auto date = parseDate(entry.datePublished);
        if (date) {
            archive.append(QZAboutItem(*date, entry.title, entry.summary, entry.bannerImage, entry.url).archived());
        }
    }
    // When no entry has a usable date, the previous cache file is kept, not overwritten.
    if (archive.isEmpty()) {
        return;
    }
    if (!makePrivateDirectory(cacheDirectory())) {
        qCWarning(lcAbout).noquote() << "failed to cache about data: cannot create the folder " + cacheDirectory();
        return;
    }
    if (!writeFileAtomically(cacheFile(), QJsonDocument(archive).toJson(QJsonDocument::Compact))) {
        qCWarning(lcAbout).noquote() << "failed to cache about data: cannot write " + cacheFile();
        return;
    }
    // Banners only for what the window lists: a feed of thousands of entries
    // starts no thousands of downloads.
    for (const QZAboutItem& item : loadItems()) {
        cacheImage(item);
    }
}

void QZAboutManager::cacheImage(const QZAboutItem& item)
{
    const QString target = imageFileURL(item);
    // An existing file, or a download in progress for the same target, starts nothing. Items
    // sharing a banner address therefore fetch it once.
    if (QFileInfo::exists(target) || bannersInFlight_.contains(target)) {
        return;
    }
    const auto url = address(item.imageURL);
    // Only http and https banners are fetched; other schemes are ignored.
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
        return;
    }
    bannersInFlight_.insert(target);
    download(*url, maxBannerBytes, [this, target](std::optional<QByteArray> body) {
        if (!body) {
            bannersInFlight_.remove(target);
            emit bannerFinished(target);
            return;
        }
        // Decoding and scaling run off the main thread.
        QThreadPool::globalInstance()->start([self = QPointer(this), target, data = *body] {
            if (const auto png = scaledBanner(data)) {
                (void)writeFileAtomically(target, *png); // a banner not written is fetched again
            }
            // Queued to the application object's thread, so bannersInFlight_ changes and
            // bannerFinished is emitted there, not on the worker.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, target] {
                if (self) {
                    self->bannersInFlight_.remove(target);
                    emit self->bannerFinished(target);
                }
            });
        });
    });
}

QList<QZAboutItem> QZAboutManager::loadItems() const
{
    const QString lang = language();
    QFile file(cacheFile());
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAbout).noquote() << "failed to read data: " + file.errorString();
        return {};
    }
    // Refused before reading, so a large file is never loaded whole. The limit is four times the
    // feed limit, 4 MiB.
    if (file.size() > maxCacheFileBytes) {
        qCWarning(lcAbout).noquote() << "failed to read data: the file is larger than the cache ever writes";
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcAbout).noquote() << "failed to read data: " + error.errorString();
        return {};
    }
    if (!document.isArray()) {
        return {};
    }
    QList<QZAboutItem> items;
    for (const QJsonValue& value : document.array()) {
        // One malformed entry discards the whole list, not only that entry.
        auto item = QZAboutItem::fromArchive(value.toObject());
        if (!value.isObject() || !item) {
            return {};
        }
        items.append(std::move(*item));
    }
    QList<QZAboutItem> result;
    for (const QZAboutItem& item : std::as_const(items)) {
        if (result.size() >= maxListedItems) {
            break;
        }
        // English lists every item whose address lacks "zh_han". Any other language lists only
        // items whose address contains its code anywhere. The cap above stops the list at nine, in
        // file order.
        const bool listed = lang == "en_us" ? !item.contentURL.contains("zh_han") : item.contentURL.contains(lang);
        if (listed) {
            result.append(item);
        }
    }
    return result;
}

std::optional<QString> QZAboutManager::referralQuery() const
{
    if (appName.isNull() || appVersion.isNull() || appBuildVersion.isNull()) {
        return std::nullopt;
    }
    // The name is percent-encoded apart from the listed reserved characters. Version, build and
    // language are appended as they are.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(appName, "!$&'()*+,/:=@"));
    return "?ref=qzabout&name=" + name + "&version=" + appVersion + "&build=" + appBuildVersion
           + "&language=" + language();
}

std::optional<QUrl> QZAboutManager::itemURL(const QZAboutItem& item) const
{
    const auto plain = address(item.contentURL);
    if (!plain) {
        return std::nullopt;
    }
    const auto query = referralQuery();
    // If the address with the query fails strict parsing, the result is nothing, not the plain
    // address.
    return query ? address(item.contentURL + *query) : plain;
}

void QZAboutManager::openLink(const QString& text)
{
    const auto query = referralQuery();
    if (!query) {
        return;
    }
    const auto url = address(text + *query);
    if (!url) {
        return;
    }
    // The address is opened 750 ms later, and only if a workspace has been set by then.
    QTimer::singleShot(openLinkDelayMsecs, this, [this, url = *url] {
        if (workspace_) {
            workspace_->openURL(url);
        }
    });
}
