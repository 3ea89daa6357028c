#pragma once

#include "base/FrontmostApplication.h"
#include "base/PasteboardOffer.h"
#include "core/Copy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// How one change of the clipboard becomes copies: which sources and offers are
// never taken, what is read of an offer, and what of it is kept under the user's
// limits and filters. Nothing here holds state or knows the store: whether a
// digest is stored already is asked of the caller.
namespace Capture {

// What a pass takes from the settings.
struct Rules {
    qint64 wordLimit = 0; // a text is kept when it has fewer characters than this
    bool keywordFilterOn = false;
    QStringList keywords; // lower-case; a text or file name equal to one is not kept
    qint64 sizeLimit = 0; // bytes; 0 or less: only texts are kept
};

// Why a text is not kept as a copy.
enum class TextRefusal {
    Empty,
    TooLong, // the length limit, or more UTF-16 units than a text of that length takes
    Keyword, // the text is a filtered keyword
};
std::optional<TextRefusal> textRefusal(const QString& text, const Rules& rules);

// The frontmost application is a password manager of the fixed source list, or
// one the user filters (matched by its name, in lower case).
bool isFilteredSource(const std::optional<FrontmostApplication>& app, bool appsFilterOn,
                      const QStringList& filteredApps);

// Content of these types is a password manager's: a marker type of the fixed
// source list, or a marker that says so or cannot be read.
bool isMarkedSecret(const QStringList& types, const std::function<std::optional<QString>()>& readMarker);
// The marker password managers offer beside what they copy.
inline const QString kPasswordManagerHint = QStringLiteral("x-kde-passwordManagerHint");
// The most that is read of the marker: it is one word.
constexpr qsizetype kMaxMarkerBytes = 1024;
// The most that is read of HTML and RTF: a text with its markup, a few pages of
// formatted text with small pictures at most.
constexpr qsizetype kMaxMarkupBytes = 16 * 1024 * 1024;

// What a pass read of an offer: only what its deciding type needs.
struct Offered {
    QString firstType; // the first offered type that capture reads
    std::optional<QString> firstString;
    std::optional<QByteArray> firstData;
    std::optional<QString> plainText;
    std::optional<QString> urlText;
    std::optional<QByteArray> imageData;
    QString imageType;
    QString imageAddress; // where a picture copied from a page came from
    QList<QUrl> imageFiles;
};

// Reads what the offer holds for capture; nothing when it is empty, a password
// manager's, or offers a text that cannot be read within the length limit (too
// long to be kept in any form). Each type is read at most once.
std::optional<Offered> read(const PasteboardOffer& offer, const Rules& rules);

// Image data to be stored as a picture copy.
struct Picture {
    QByteArray data;
    QString type;    // its type identifier
    QString address; // where it came from; empty when unknown
};

// What is kept of one change, in the order it is stored.
struct Kept {
    std::optional<Copy> text;
    std::optional<Picture> picture;
    // At most maxBatchSize + 1 new files; `curl` is where each is to be cached.
    QList<Copy> files;
    // The copy the content is, new or stored already: the text's, else the
    // picture's, else the first file's digest; empty when nothing is kept.
    QString digest;
};

// Whether a copy with this digest is stored; the caller makes it the newest one.
using StoredCheck = std::function<bool(const QString& md5)>;

// What of the offer is kept: a text under the limits and filters, and, where
// pictures are kept, the picture or image files within the size limit. A text
// or file that is stored already is not kept again (but is the content's
// digest); a stored text ends the pass.
Kept keep(const Offered& offered, const Rules& rules, qint64 created, const QString& fileCachePath,
          const StoredCheck& isStored);

} // namespace Capture
