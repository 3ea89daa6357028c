#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkReply;
class Workspace;
struct QZAboutData;

// One news entry of the maker's feed, as the about window lists it.
class QZAboutItem {
public:
    QZAboutItem(QDateTime date, QString title, QString summary, QString imageURL, QString contentURL);

    // The archived form: "date" (ISO 8601, UTC), "title", "summary", "imageURL",
    // "contentURL".
    QJsonObject archived() const;
    // Nothing unless every key is present with its type.
    static std::optional<QZAboutItem> fromArchive(const QJsonObject& object);

    QDateTime date;
    QString title;
    QString summary;
    QString imageURL;
    QString contentURL;
};

// The application's identity for the about window and the maker's news. The news
// feed is downloaded from the maker's site, decoded strictly and kept in a
// private cache folder ("about.plist", a JSON array of items, and one scaled
// banner per item); the about window reads the cache. Every link the window
// opens carries a referral query with the application's name, version, build
// and language.
//
// What a feed server can make the program hold is bounded: the document, each
// banner's bytes and its pixels have a limit, each transfer ends after a time,
// and banners are fetched only for the items the window lists.
class QZAboutManager : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxFeedBytes = 1 << 20;
    static constexpr qint64 maxBannerBytes = 8 << 20;
    static constexpr int maxBannerSide = 8192;
    static constexpr qint64 maxBannerPixels = 4096 * 4096;
    // Redirects followed per transfer: enough for a moved site, not for a loop.
    static constexpr int maxRedirects = 5;
    // What Qt may read ahead of us per transfer.
    static constexpr qint64 readChunkBytes = 64 * 1024;
    // How long one transfer may take at most, from the request to the last byte.
    int transferTimeoutMsecs = 15000;
    static constexpr int maxListedItems = 9;
    static constexpr int openLinkDelayMsecs = 750;

    // The process's instance, made on first use.
    static QZAboutManager& shared();
    explicit QZAboutManager(QObject* parent = nullptr);
    ~QZAboutManager() override;

    // Null until setup.
    QString appName;
    QImage appLogo;
    QString appDescription;
    QString appVersion;
    QString appBuildVersion;
    QString appCopyright;
    QString websiteURL;
    QString releaseNotesURL;
    QString supportURL;

    void setup(const QString& appName, const QImage& appLogo, const QString& appDescription, const QString& appVersion,
               const QString& appBuildVersion, const QString& appCopyright, const QString& releaseNotesURL,
               const QString& supportURL, const QString& websiteURL);
    // Where links open (the desktop's default handler).
    void setWorkspace(Workspace* workspace) { workspace_ = workspace; }

    // The user's language: the value the translation in use gives (English: "en_us").
    QString language() const;
    void setLanguage(const QString& language) { language_ = language; }

    // Starts the feed download; returns at once. Nothing before setup.
    void fetchFeed();
    // The cached items for the user's language, in feed order, at most nine.
    QList<QZAboutItem> loadItems() const;
    // The item's address with the referral query (plain without one), or nothing.
    std::optional<QUrl> itemURL(const QZAboutItem& item) const;
    // Opens the address with the referral query, 0.75 s from now.
    void openLink(const QString& address);

    QString cacheDirectory() const;
    QString imageFileURL(const QZAboutItem& item) const;
    void cacheImage(const QZAboutItem& item);
    void cacheItems(const QZAboutData& data);

signals:
    // A feed download ended, whatever came of it.
    void fetchFinished();
    // A banner download for this file ended, whatever came of it.
    void bannerFinished(const QString& path);

private:
    QString cacheFile() const;
    std::optional<QString> referralQuery() const;
    // GETs the address, refusing more than maxBytes, more than a few redirects
    // or a transfer longer than the time-out; `done` gets the body, or nothing
    // on any failure.
    void download(const QUrl& url, qint64 maxBytes, std::function<void(std::optional<QByteArray>)> done);

    QNetworkAccessManager network_;
    int downloadsInFlight_ = 0;
    Workspace* workspace_ = nullptr;
    QString language_;
    QSet<QString> bannersInFlight_;
};
