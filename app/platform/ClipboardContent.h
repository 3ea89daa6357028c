#pragma once

#include "base/PasteboardOffer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The clipboard's content as one read sees it, whatever the window system: the
// owner's targets (MIME types, and X11 target names) in its order, and the bytes
// of each (nullopt when they cannot be read or are more than the given size).
// A ContentOffer reads it as the capture pipeline asks.
struct ClipboardContent {
    QStringList formats;
    std::function<std::optional<QByteArray>(const QString&, qsizetype)> data;

    // STRING is Latin-1 and COMPOUND_TEXT has escapes of its own; TEXT is whichever
    // the owner chose, or UTF-8. HTML names its encoding in a byte order mark or a
    // meta charset, and is UTF-8 without one; the other text targets are UTF-8.
    static QString decodedText(const QString& mime, const QByteArray& bytes);
    // Whether a target holds plain text (UTF8_STRING, text/plain, STRING, ...).
    static bool isTextTarget(const QString& target);
    // x-special/gnome-copied-files for copying these files: the operation, then
    // one URL a line.
    static QByteArray copiedFilesList(const QList<QUrl>& urls);
};

// The offer of every clipboard backend: the owner's targets become the
// identifiers of Variables, text is decoded from the target that holds it best,
// and URL lists become URLs. Its owner is asked once for each target, however
// often the types, texts and files need it.
class ContentOffer final : public PasteboardOffer {
public:
    explicit ContentOffer(ClipboardContent content);
    QStringList types() const override;
    std::optional<QString> stringForType(const QString& type, qsizetype maxBytes = kMaxTransferBytes) const override;
    std::optional<QByteArray> dataForType(const QString& type, qsizetype maxBytes = kMaxTransferBytes) const override;
    QList<QUrl> imageFileURLs() const override;

private:
    ClipboardContent content_;
};
