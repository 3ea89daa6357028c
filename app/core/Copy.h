#pragma once

#include <QMetaType>
#include <QString>
#include <algorithm>
#include <memory>

// One collected item. A text copy has an empty `url`; a file or image copy keeps
// its bytes at `curl` and the place it was copied from in `url`.
struct Copy {
    QString content;    // the text, or the file name
    qint64 created = 0; // whole seconds since 1970 (UTC)
    QString curl;       // cached file path; "" for texts
    QString md5;        // 32 lower-case hex digits: the identity
    QString url;        // source path of a file; "" for texts

    bool isText() const { return url.isEmpty(); }
    // A picture taken from the clipboard, stored under its digest ("<md5>.png"),
    // rather than a file that was copied.
    bool isPicture() const { return !isText() && content.startsWith(md5 + u'.'); }
};

// A copy's identity as it arrives from outside (the cloud, a script): exactly 32
// digits 0-9 and letters a-f. Such a name is also safe as a cache folder name.
inline bool isDigest(const QString& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Copies are shared: the lists hold the same objects, so a bump seen in one list
// is seen in all. They are read and changed on the main thread only.
using CopyRef = std::shared_ptr<Copy>;

Q_DECLARE_METATYPE(CopyRef)
