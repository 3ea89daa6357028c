#pragma once

#include <QMetaType>
#include <QString>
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
};

// Copies are shared: the lists hold the same objects, so a bump seen in one list
// is seen in all. They are read and changed on the main thread only.
using CopyRef = std::shared_ptr<Copy>;

Q_DECLARE_METATYPE(CopyRef)
