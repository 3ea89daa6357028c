/*
 * Decodes a JSON Feed style document into QZAboutData, refusing it unless every listed key is
 * present with the expected JSON type. A small Reader wraps one JSON object and its dotted path,
 * and its string, object_ and array calls fill fields in turn. Nested objects and array elements
 * get their own Reader, which writes to the same error string. decode chains these calls with &&,
 * so the first failure stops the rest. Its message, such as no value for the key "items[2].title",
 * comes back through error.
 */
#include "about/QZAboutData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

namespace {
// Reads the fields of one JSON object in order; the first missing key or value
// of another type stops it with the reason, named by its path in the document.
class Reader {
public:
    Reader(const QJsonObject& object, QString path, QString* error)
        : object(object), path(std::move(path)), error(error)
    {
    }

    bool string(const char* key, QString& field)
    {
        const QJsonValue value = find(key);
        // On a missing key, find has already cleared ok and set the message. Testing ok here keeps
        // that first message from being overwritten by a type complaint.
        if (ok && !value.isString()) {
            fail(key, "a string");
        }
        if (ok) {
            field = value.toString();
        }
        return ok;
    }

    // The inner Reader's result becomes this Reader's state, so a failure deep inside also stops
    // the later fields of the outer object.
    bool object_(const char* key, const std::function<bool(Reader&)>& readFields)
    {
        const QJsonValue value = find(key);
        if (ok && !value.isObject()) {
            fail(key, "an object");
        }
        if (ok) {
            Reader inner(value.toObject(), where(key), error);
            ok = readFields(inner);
        }
        return ok;
    }

    bool array(const char* key, const std::function<bool(Reader&)>& readElement)
    {
        const QJsonValue value = find(key);
        if (ok && !value.isArray()) {
            fail(key, "an array");
        }
        // After a failed type check ok is false, so the loop below does not run.
        const QJsonArray elements = value.toArray();
        for (qsizetype i = 0; ok && i < elements.size(); ++i) {
            // For the third element of "hubs" at the top level, this path is "hubs[2]". Its fields
            // then read as "hubs[2].type".
            const QString elementPath = where(key) + "[" + QString::number(i) + "]";
            if (!elements.at(i).isObject()) {
                *error = "the value at " + elementPath + " is not an object";
                ok = false;
                break;
            }
            Reader inner(elements.at(i).toObject(), elementPath, error);
            ok = readElement(inner);
        }
        return ok;
    }

private:
    // The top-level Reader has an empty path, so its keys appear bare ("title"). Nested keys are
    // dotted ("author.name").
    QString where(const char* key) const { return path.isEmpty() ? QString(key) : path + "." + key; }

    QJsonValue find(const char* key)
    {
        // Once a read has failed, later lookups do nothing, which leaves the first error in place.
        if (!ok) {
            return {};
        }
        const auto found = object.constFind(QLatin1String(key));
        if (found == object.constEnd()) {
            *error = "no value for the key \"" + where(key) + "\"";
            ok = false;
            return {};
        }
        return *found;
    }

    void fail(const char* key, const char* expected)
    {
        *error = "the value of \"" + where(key) + "\" is not " + expected;
        ok = false;
    }

    QJsonObject object;
    QString path;
    QString* error;
    bool ok = true;
};
} // namespace

std::optional<QZAboutData> QZAboutData::decode(const QByteArray& json, QString* error)
{
    // The reason is collected here and copied to error only at the end, so a null error pointer is
    // allowed.
    QString reason;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        reason = "the data is not valid JSON: " + parseError.errorString() + " at offset "
                 + QString::number(parseError.offset);
    } else if (!document.isObject()) {
        reason = "the document is not an object";
    } else {
        QZAboutData data;
        Reader r(document.object(), QString(), &reason);
        const bool complete =
            r.object_(
                "author",
                [&](Reader& a) { return a.string("avatar", data.author.avatar) && a.string("name", data.author.name); })
            && r.string("description", data.description) && r.string("favicon", data.favicon)
            && r.string("feed_url", data.feedURL) && r.string("home_page_url", data.homePageURL)
            && r.array("hubs",
                       [&](Reader& h) {
                           QZAboutDataHubsItem hub;
                           const bool read = h.string("type", hub.type) && h.string("url", hub.url);
                           // The hub is appended even when one of its fields failed. That only
                           // happens for a document that is refused, and data is then discarded.
                           data.hubs.append(hub);
                           return read;
                       })
            && r.string("icon", data.icon)
            && r.array("items",
                       [&](Reader& i) {
                           QZAboutDataItemsObject item;
                           const bool read =
                               i.object_("author", [&](Reader& a) { return a.string("name", item.author.name); })
                               && i.string("banner_image", item.bannerImage)
                               && i.string("content_html", item.contentHTML)
                               && i.string("content_text", item.contentText)
                               && i.string("date_modified", item.dateModified)
                               && i.string("date_published", item.datePublished) && i.string("id", item.id)
                               && i.string("summary", item.summary) && i.string("title", item.title)
                               && i.string("url", item.url);
                           data.items.append(item);
                           return read;
                       })
            && r.string("title", data.title) && r.string("user_comment", data.userComment)
            && r.string("version", data.version);
        if (complete) {
            return data;
        }
    }
    if (error) {
        *error = reason;
    }
    return std::nullopt;
}
