// The category "Hashes" on QString and QByteArray.
#include "torven/TVNCore.h"

#include "TVNLog.h"

#include <QCryptographicHash>

namespace {

// A QString with an unpaired surrogate has no UTF-8 form (QString::toUtf8
// would substitute a replacement character), so it is hashed as empty input.
QByteArray utf8OrEmpty(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                ++i;
                continue;
            }
            return QByteArray();
        }
        if (c.isLowSurrogate())
            return QByteArray();
    }
    return text.toUtf8();
}

QByteArray digest(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    try {
        return QCryptographicHash::hash(data, algorithm);
    } catch (...) {
        torven::detail::logError(
            QStringLiteral("failed to compute digest: %1").arg(torven::detail::currentExceptionText()));
        return QByteArray();
    }
}

QString hex(const QByteArray &raw)
{
    // Built byte by byte as "%02x": two lower-case digits per unsigned byte.
    return QString::fromLatin1(raw.toHex());
}

QString hexOfString(const QString &text, QCryptographicHash::Algorithm algorithm)
{
    return hex(digest(utf8OrEmpty(text), algorithm));
}

} // namespace

namespace Hashes {

QString md5(const QString &text)
{
    return hexOfString(text, QCryptographicHash::Md5);
}
QString sha1(const QString &text)
{
    return hexOfString(text, QCryptographicHash::Sha1);
}
QString sha224(const QString &text)
{
    return hexOfString(text, QCryptographicHash::Sha224);
}
QString sha256(const QString &text)
{
    return hexOfString(text, QCryptographicHash::Sha256);
}
QString sha384(const QString &text)
{
    return hexOfString(text, QCryptographicHash::Sha384);
}
QString sha512(const QString &text)
{
    return hexOfString(text, QCryptographicHash::Sha512);
}

QByteArray MD5(const QByteArray &data)
{
    return digest(data, QCryptographicHash::Md5);
}
QByteArray SHA1(const QByteArray &data)
{
    return digest(data, QCryptographicHash::Sha1);
}
QByteArray SHA256(const QByteArray &data)
{
    return digest(data, QCryptographicHash::Sha256);
}

QString MD5String(const QByteArray &data)
{
    return hex(MD5(data));
}
QString SHA1String(const QByteArray &data)
{
    return hex(SHA1(data));
}
QString SHA256String(const QByteArray &data)
{
    return hex(SHA256(data));
}

QString toHexString(unsigned char *buffer, quint32 length)
{
    if (buffer == nullptr)
        return QString();
    static const char digits[] = "0123456789abcdef";
    QString text;
    try {
        text.reserve(qsizetype(length) * 2);
    } catch (...) {
        // Reserving is only an optimisation.
    }
    for (quint32 i = 0; i < length; ++i) {
        const unsigned char byte = buffer[i];
        try {
            text.append(QLatin1Char(digits[byte >> 4]));
            text.append(QLatin1Char(digits[byte & 0x0f]));
        } catch (...) {
            // Out of memory: still clear the caller's buffer below.
        }
        buffer[i] = 0;
    }
    return text;
}

} // namespace Hashes
