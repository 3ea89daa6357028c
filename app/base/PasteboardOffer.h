#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// What the clipboard offers, read type by type. Type names are the identifiers
// of Variables ("public.utf8-plain-text", "public.png", "public.file-url", ...);
// MIME types without an identifier pass through unchanged.
class PasteboardOffer {
public:
    virtual ~PasteboardOffer() = default;

    // The first item's types, owner's order, pseudo-targets left out. Empty when
    // the clipboard holds nothing.
    virtual QStringList types() const = 0;

    // The content of a type; nullopt when it is missing or cannot be read, and when
    // its owner sends more than maxBytes bytes for it: such a transfer is given up
    // as soon as it is known to be larger, so a read never holds more than that.
    static constexpr qsizetype kMaxTransferBytes = qsizetype(256) * 1024 * 1024;
    virtual std::optional<QString> stringForType(const QString& type, qsizetype maxBytes = kMaxTransferBytes) const = 0;
    virtual std::optional<QByteArray> dataForType(const QString& type,
                                                  qsizetype maxBytes = kMaxTransferBytes) const = 0;

    // File URLs on the clipboard (text/uri-list, x-special/gnome-copied-files)
    // whose files are images the program can read, in the owner's order.
    virtual QList<QUrl> imageFileURLs() const = 0;
};
