#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The maker's news feed, a JSON Feed document. Decoding is strict: every field
// below must be present with its JSON type, else the whole document is refused.
// Keys not listed are ignored.

struct QZAboutDataAuthor {
    QString avatar;
    QString name;
};

struct QZAboutDataHubsItem {
    QString type;
    QString url;
};

struct QZAboutDataItemsAuthor {
    QString name;
};

struct QZAboutDataItemsObject {
    QZAboutDataItemsAuthor author;
    QString bannerImage;
    QString contentHTML;
    QString contentText;
    QString dateModified;
    QString datePublished;
    QString id;
    QString summary;
    QString title;
    QString url;
};

struct QZAboutData {
    QZAboutDataAuthor author;
    QString description;
    QString favicon;
    QString feedURL;
    QString homePageURL;
    QList<QZAboutDataHubsItem> hubs;
    QString icon;
    QList<QZAboutDataItemsObject> items;
    QString title;
    QString userComment;
    QString version;

    // The document, or nothing with the reason in `error`.
    static std::optional<QZAboutData> decode(const QByteArray& json, QString* error);
};
