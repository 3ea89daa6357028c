#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The maker's news feed as the about manager reads it: every field the
// decoder expects, empty where a test does not care.
inline QJsonObject newsItem(const QString& id, const QString& title, const QString& summary, const QString& url,
                            const QString& published)
{
    return {{"author", QJsonObject{{"name", "Maker"}}},
            {"banner_image", ""},
            {"content_html", ""},
            {"content_text", ""},
            {"date_modified", published},
            {"date_published", published},
            {"id", id},
            {"summary", summary},
            {"title", title},
            {"url", url}};
}

inline QJsonObject newsFeed(const QJsonArray& items)
{
    return {{"author", QJsonObject{{"avatar", ""}, {"name", "Maker"}}},
            {"description", ""},
            {"favicon", ""},
            {"feed_url", ""},
            {"home_page_url", ""},
            {"hubs", QJsonArray()},
            {"icon", ""},
            {"items", items},
            {"title", ""},
            {"user_comment", ""},
            {"version", ""}};
}
