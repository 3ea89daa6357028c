// TVNCore: application information, files, strings, data.
// Image operations live in TVNImage.cpp, link detection in TVNLink.cpp, the
// digests in TVNHashes.cpp.
#include "torven/TVNCore.h"

#include "TVNLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QVariant>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using torven::detail::currentExceptionText;
using torven::detail::logError;
using torven::detail::logInfo;

extern "C" {
const double TorvenVersionNumber = 1.0;
const char TorvenVersionString[] = "@(#)PROGRAM:Torven  PROJECT:Torven-1\n";
}

namespace {

const QString kDefaultVersion = QStringLiteral("Torven Framework 1.0");
const QString kDefaultCopyright =
    QStringLiteral("Torven Framework\nCopyright \u00A9 2026 Quillo developers. All rights reserved.");

// A value of the host's "bundle information": a dynamic property of the
// QCoreApplication. Missing (null QString) when there is no application or the
// property is not set.
QString hostInfo(const char *key)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr)
        return QString();
    const QVariant value = app->property(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return QString();
    QString text = value.toString();
    if (text.isNull())
        text = QLatin1String(""); // present but empty stays present
    return text;
}

bool lstatPath(const QString &path, struct stat &st)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &st) == 0;
}

quint64 sizeOf(const struct stat &st)
{
    return st.st_size > 0 ? quint64(st.st_size) : 0;
}

// Adds the sizes of every non-directory entry below the open directory `dir`
// (descriptor-relative, links never followed). Unreadable sub-directories are
// skipped.
quint64 sumDirectory(int dirFd, int depth)
{
    DIR *dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    quint64 total = 0;
    while (struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= 4096) // a guard against pathological nesting
                continue;
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                total += sumDirectory(child, depth + 1);
        } else {
            total += sizeOf(st);
        }
    }
    ::closedir(dir);
    return total;
}

} // namespace

// --- application information ---------------------------------------------

QString TVNCore::appVersion()
{
    QString version = kDefaultVersion;
    try {
        const QString shortVersion = hostInfo("CFBundleShortVersionString");
        const QString build = hostInfo("CFBundleVersion");
        if (!shortVersion.isNull() && !build.isNull())
            version = QStringLiteral("%1 (%2)").arg(shortVersion, build);
    } catch (...) {
        logError(QStringLiteral("failed to obtain version info from app main bundle, revert to defaults."));
        return kDefaultVersion;
    }
    return version;
}

QString TVNCore::appCopyright()
{
    QString copyright = kDefaultCopyright;
    try {
        const QString value = hostInfo("NSHumanReadableCopyright");
        if (!value.isNull())
            copyright = value;
    } catch (...) {
        logError(QStringLiteral("failed to obtain copyright info from app main bundle, revert to defaults."));
        return kDefaultCopyright;
    }
    return copyright;
}

// --- files -----------------------------------------------------------------

quint64 TVNCore::fileSize(const QString &path)
{
    try {
        // "An item exists at the path" follows a final link (a dangling link
        // does not exist); the attributes are the entry's own (lstat).
        if (path.isEmpty())
            return 0;
        struct stat followed;
        if (::stat(QFile::encodeName(path).constData(), &followed) != 0)
            return 0;
        struct stat st;
        if (!lstatPath(path, st))
            return 0;
        return sizeOf(st);
    } catch (...) {
        logError(QStringLiteral("failed to get file size: %1").arg(currentExceptionText()));
        return 0;
    }
}

quint64 TVNCore::folderSize(const QString &path)
{
    try {
        if (path.isEmpty())
            return 0;
        // The directory itself may be reached through a link; below it, links
        // count with their own size and are not followed.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        return sumDirectory(fd, 0);
    } catch (...) {
        logError(QStringLiteral("failed to get folder size: %1").arg(currentExceptionText()));
        return 0;
    }
}

// --- strings -----------------------------------------------------------------

QString TVNCore::randomString(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (length <= 0)
        return QLatin1String("");
    try {
        QString text;
        text.reserve(length);
        QRandomGenerator *generator = QRandomGenerator::system();
        for (int i = 0; i < length; ++i)
            text.append(QLatin1Char(alphabet[generator->bounded(62)]));
        return text;
    } catch (...) {
        logError(QStringLiteral("failed to make random string: %1").arg(currentExceptionText()));
        return QLatin1String("");
    }
}

QString TVNCore::md5FromString(const QString &text)
{
    return Hashes::md5(text);
}

QString TVNCore::sha1FromString(const QString &text)
{
    return Hashes::sha1(text);
}

QString TVNCore::trimmedFromString(const QString &text)
{
    try {
        // QChar::isSpace: Unicode separators (Zs, Zl, Zp), U+0009-U+000D and
        // U+0085, the platform's "white space and newline" set.
        return text.trimmed();
    } catch (...) {
        logError(QStringLiteral("failed to trim string with exception: %1").arg(currentExceptionText()));
        return text;
    }
}

QString TVNCore::truncatedFromString(const QString &text, quint64 toLength, const QString &withOptionalTailString)
{
    if (toLength == 0)
        return QLatin1String("");

    QString piece;
    qsizetype n = 0;
    try {
        const quint64 length = quint64(text.size());
        n = qsizetype(qMin(length, toLength));
    } catch (...) {
        logError(QStringLiteral("failed to truncate string with exception: %1").arg(currentExceptionText()));
        n = -1; // continue with the whole text
    }

    if (n < 0) {
        piece = text;
    } else {
        try {
            // Widen 0..n to whole grapheme clusters: the cut never splits a
            // surrogate pair, a ZWJ sequence, a flag or a letter with marks.
            qsizetype end = n;
            if (end < text.size()) {
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
                finder.setPosition(end);
                if (!finder.isAtBoundary()) {
                    const qsizetype next = finder.toNextBoundary();
                    end = next < 0 ? text.size() : next;
                }
            }
            piece = text.left(end);
        } catch (...) {
            logError(QStringLiteral("failed to truncate string with exception: %1").arg(currentExceptionText()));
            piece = text.left(n);
        }
    }

    const QString &tail = withOptionalTailString;
    if (tail.isEmpty() || tail == QLatin1String(" "))
        return piece;
    return QStringLiteral("%1 %2").arg(piece, tail);
}

TVNAttributedString TVNCore::attributedString(const QString &text, Qt::Alignment alignment)
{
    TVNAttributedString result;
    try {
        result.string = text;
        result.paragraphStyle.setAlignment(alignment);
    } catch (...) {
        logError(QStringLiteral("failed to make attributed string: %1").arg(currentExceptionText()));
    }
    return result;
}

Qt::Alignment TVNAttributedString::alignment() const
{
    return paragraphStyle.alignment();
}

void TVNAttributedString::insertInto(QTextCursor &cursor) const
{
    try {
        // The text's first paragraph joins the cursor's block; every block the
        // text creates inherits the merged paragraph style.
        cursor.mergeBlockFormat(paragraphStyle);
        cursor.insertText(string);
        cursor.mergeBlockFormat(paragraphStyle);
    } catch (...) {
        logError(QStringLiteral("failed to insert attributed string: %1").arg(currentExceptionText()));
    }
}

// --- data --------------------------------------------------------------------

QString TVNCore::md5StringFromData(const QByteArray &data)
{
    return Hashes::MD5String(data);
}

QString TVNCore::sha1StringFromData(const QByteArray &data)
{
    return Hashes::SHA1String(data);
}

QString TVNCore::contentTypeForImageData(const QByteArray &data)
{
    if (data.isEmpty())
        return QString();
    switch (static_cast<unsigned char>(data.at(0))) {
    case 0xFF:
        return QStringLiteral("image/jpeg");
    case 0x89:
        return QStringLiteral("image/png");
    case 0x47:
        return QStringLiteral("image/gif");
    case 0x49:
    case 0x4D:
        return QStringLiteral("image/tiff");
    case 0x52:
        return QStringLiteral("image/webp");
    case 0x25:
        return QStringLiteral("image/pdf");
    case 0x42:
        return QStringLiteral("image/bmp");
    default:
        return QString();
    }
}

// --- instance operations -------------------------------------------------------

void TVNCore::setup()
{
    logInfo(QStringLiteral("TVN Core setup..."));
}

void TVNCore::cleanup()
{
    logInfo(QStringLiteral("TVN Core cleanup..."));
}
