// Torven: the shared utility library of Quillo.
//
// Everything here is stateless and may be called from any thread; the image
// operations paint into offscreen QImages (one thread at a time per image).
// No operation throws to its caller: failures are written to the system log
// (syslog(3), ident "torven") and answered with the neutral value of the
// operation ("nothing" = a null QString / null QImage, no, 0 or an empty text).
//
// What the operations' kinds of values are in Qt:
//   text                -> QString (a null QString stands for "nothing")
//   data                -> QByteArray
//   image               -> QImage (pixel sizes; a null QImage stands for "nothing")
//   colour / size       -> QColor / QSize
//   text alignment      -> Qt::Alignment
//   bitmap file type    -> TVNCore::BitmapImageFileType
//   attributed text     -> TVNAttributedString (below)
//   host bundle info    -> dynamic properties of the host's QCoreApplication:
//                          "CFBundleShortVersionString", "CFBundleVersion",
//                          "NSHumanReadableCopyright" (QString values)
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTextBlockFormat>
#include <QVariantMap>
#include <QtGlobal>
#include <optional>

class QTextCursor;
class TVNAboutWindow;

// The library is built with hidden visibility; only what carries this macro
// is exported from libtorven.so.
#ifndef TORVEN_EXPORT
#define TORVEN_EXPORT __attribute__((visibility("default")))
#endif

// Exported constants of the library.
extern "C" {
/// 1.0
TORVEN_EXPORT extern const double TorvenVersionNumber;
/// "@(#)PROGRAM:Torven  PROJECT:Torven-1\n"
TORVEN_EXPORT extern const char TorvenVersionString[];
}

/// Attributed text as Torven hands it out: a text and the one attribute that
/// `TVNCore::attributedString` sets, a paragraph style (QTextBlockFormat with
/// the alignment) that covers the whole text, i.e. every paragraph of it.
/// Show it in a QTextDocument / QTextEdit with `insertInto`.
struct TORVEN_EXPORT TVNAttributedString {
    QString string;
    QTextBlockFormat paragraphStyle;

    /// The alignment of the paragraph style.
    Qt::Alignment alignment() const;
    /// Inserts the text at the cursor so that every paragraph it makes carries
    /// the paragraph style (merged into the block format).
    void insertInto(QTextCursor &cursor) const;
};

class TORVEN_EXPORT TVNCore {
public:
    /// The bitmap file types of `convertImage` (NSBitmapImageFileType).
    enum class BitmapImageFileType { TIFF, BMP, GIF, JPEG, PNG, JPEG2000 };

    // --- application information --------------------------------------
    /// "<CFBundleShortVersionString> (<CFBundleVersion>)" of the host, or
    /// "Torven Framework 1.0" when either is missing (or no QCoreApplication).
    static QString appVersion();
    /// The host's "NSHumanReadableCopyright", or the library's own two-line text.
    static QString appCopyright();

    // --- files -------------------------------------------------------------
    /// Size of the item at `path` (lstat: the entry itself; a directory gives
    /// its entry size, a symbolic link its own size); 0 when it does not exist.
    static quint64 fileSize(const QString &path);
    /// Sum of the sizes of every non-directory item below the directory
    /// `path`, recursively, links not followed; 0 for a missing or unreadable
    /// directory or a plain file.
    static quint64 folderSize(const QString &path);

    // --- strings -----------------------------------------------------------
    /// `length` characters drawn uniformly from [a-zA-Z0-9]; empty for length <= 0.
    static QString randomString(int length);
    /// 32 lower-case hex digits of the MD5 of the text's UTF-8 bytes.
    static QString md5FromString(const QString &text);
    /// 40 lower-case hex digits of the SHA-1 of the text's UTF-8 bytes.
    static QString sha1FromString(const QString &text);
    /// The text without leading and trailing white space and line breaks.
    static QString trimmedFromString(const QString &text);
    /// The first min(length, toLength) UTF-16 units, widened to whole grapheme
    /// clusters; then " <tail>" appended unless the tail is null, empty or " ".
    /// toLength 0 gives an empty text.
    static QString truncatedFromString(const QString &text, quint64 toLength,
                                       const QString &withOptionalTailString = QString());
    /// The text with a paragraph style of the given alignment over all of it.
    static TVNAttributedString attributedString(const QString &text, Qt::Alignment alignment);
    /// No when the text holds a blank; else yes when a link (scheme://..., mailto:,
    /// e-mail address, www.host, host.tld) occurs anywhere in it.
    static bool stringIsLink(const QString &text);

    // --- data --------------------------------------------------------------
    /// 32 lower-case hex digits of the MD5 of the data.
    static QString md5StringFromData(const QByteArray &data);
    /// 40 lower-case hex digits of the SHA-1 of the data.
    static QString sha1StringFromData(const QByteArray &data);
    /// MIME type from the first byte ("image/png", ...), or a null QString.
    static QString contentTypeForImageData(const QByteArray &data);

    // --- images (all results are Format_ARGB32_Premultiplied unless said) --
    /// A W x H image filled with the colour, with the logo (if not null) centred;
    /// a logo larger than the size is first `resizeImage`d to it. Null for an
    /// empty size.
    static QImage placeholderImageWithBackgroundColor(const QColor &color, const QImage &logo, const QSize &atSize);
    /// Fill-and-centre crop to exactly W x H; null for a null image or empty size.
    static QImage resizeImage(const QImage &image, const QSize &toSize);
    /// The image as 32-bit RGBA (Format_RGBA8888_Premultiplied, 8 bits per
    /// sample, bytesPerLine 4 * width); null for a null image.
    static QImage bitmapImageRepresentation(const QImage &image);
    /// Writes the image atomically at `toPath`, or at "base (n).ext" (n = 1, 2, ...)
    /// when that is taken; the format follows the final name's suffix
    /// (case-sensitive): .png PNG, .jpg/.jpeg progressive JPEG, .gif GIF (TIFF when
    /// Qt cannot write GIF), else LZW-compressed TIFF. Yes when written.
    static bool saveImage(const QImage &image, const QString &toPath);
    /// The image encoded in the file type and decoded again; null for a null
    /// image or a type Qt cannot write (GIF, JPEG 2000).
    static QImage convertImage(const QImage &image, BitmapImageFileType toFileType);
    /// A copy of the image's size showing the image inside a circle of diameter
    /// width anchored at the image's bottom-left corner, with the circle stroked
    /// in the colour (width 0 = 1 px cosmetic).
    static QImage roundedImageWithBorder(const QImage &image, qreal borderLineWidth, const QColor &borderColor);

    // --- about window (torven/TVNAboutViewController.h) -------------------------
    /// A new about window filled from the information: "WindowTitle", "LanguageTitle",
    /// "AppLogoImageData" (image file data), "AppName", "AppVersion", "AppCopyright",
    /// "ActionTitle1".."ActionTitle6" and "ActionValue1".."ActionValue6" (addresses).
    /// The caller owns the window.
    static TVNAboutWindow *setupAboutWindowController(const std::optional<QVariantMap> &info);

    // --- instance operations -------------------------------------------------
    /// Logs "TVN Core setup...".
    void setup();
    /// Logs "TVN Core cleanup...".
    void cleanup();
};

/// Hex digests of strings and data.
namespace Hashes {
// Strings: lower-case hex digest of the UTF-8 bytes (a text with unpaired
// surrogates has no UTF-8 form and is hashed as empty input).
TORVEN_EXPORT QString md5(const QString &text);
TORVEN_EXPORT QString sha1(const QString &text);
TORVEN_EXPORT QString sha224(const QString &text);
TORVEN_EXPORT QString sha256(const QString &text);
TORVEN_EXPORT QString sha384(const QString &text);
TORVEN_EXPORT QString sha512(const QString &text);

// Data: raw digests (16, 20 and 32 bytes) ...
TORVEN_EXPORT QByteArray MD5(const QByteArray &data);
TORVEN_EXPORT QByteArray SHA1(const QByteArray &data);
TORVEN_EXPORT QByteArray SHA256(const QByteArray &data);
// ... and as lower-case hex text.
TORVEN_EXPORT QString MD5String(const QByteArray &data);
TORVEN_EXPORT QString SHA1String(const QByteArray &data);
TORVEN_EXPORT QString SHA256String(const QByteArray &data);

/// "%02x" of every byte; each byte of the caller's buffer is set to zero once
/// written, so the buffer is all zero afterwards. A null buffer gives "".
TORVEN_EXPORT QString toHexString(unsigned char *buffer, quint32 length);
} // namespace Hashes
