/*
 * Encrypts a record's fields, name, check value and files with libsodium, each under its own
 * subkey of one account key. Field boxes and the check value go through sealWith and openWith,
 * which put a random nonce in front of the ciphertext and its tag. Every box and every file stream
 * is bound to associatedData (the account, a type and a name), so it opens only under the same
 * triple. Files are streamed in fileSliceBytes slices through secretstream and written with
 * QSaveFile, so a failure leaves no target. The destructor zeroes the subkeys.
 */
#include "sync/RecordCipher.h"

#include <QFile>
#include <QSaveFile>
#include <sodium.h>

namespace {
constexpr qsizetype kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr qsizetype kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr char kCheckText[] = "Quillo account key";
// A sealed file slice is one whole plain slice plus the stream's per-slice overhead, so
// decryptFile can read exactly one sealed slice for each pull.
constexpr qint64 kSealedSliceBytes = RecordCipher::fileSliceBytes + crypto_secretstream_xchacha20poly1305_ABYTES;

const unsigned char* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytesOf(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

// The layout is nonce, then ciphertext, then tag: a 100-byte plain gives 24 + 100 + 16 = 140
// bytes. The nonce is random for each call, so sealing the same plain twice gives two different
// boxes.
QByteArray sealWith(const std::array<unsigned char, AccountKey::size>& key, const QByteArray& associated,
                    const QByteArray& plain)
{
    QByteArray sealed(kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    randombytes_buf(sealed.data(), kNonceBytes);
    unsigned long long length = 0;
    // The ciphertext goes into the bytes after the nonce, and the nonce is read from the first
    // kNonceBytes of the same buffer.
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytesOf(sealed) + kNonceBytes, &length, bytesOf(plain),
                                               quint64(plain.size()), bytesOf(associated), quint64(associated.size()),
                                               nullptr, bytesOf(sealed), key.data());
    return sealed;
}

std::optional<QByteArray> openWith(const std::array<unsigned char, AccountKey::size>& key, const QByteArray& associated,
                                   const QByteArray& sealed)
{
    // Anything shorter than a nonce plus a tag cannot be a box, and returning here keeps the size
    // of plain from going negative.
    if (sealed.size() < kNonceBytes + kTagBytes) {
        return std::nullopt;
    }
    QByteArray plain(sealed.size() - kNonceBytes - kTagBytes, Qt::Uninitialized);
    unsigned long long length = 0;
    // The input is everything after the nonce, tag included; a changed byte, a wrong key or
    // different associated data makes this return nonzero.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytesOf(plain), &length, nullptr, bytesOf(sealed) + kNonceBytes,
                                                   quint64(sealed.size() - kNonceBytes), bytesOf(associated),
                                                   quint64(associated.size()), bytesOf(sealed), key.data())
        != 0) {
        return std::nullopt;
    }
    return plain;
}

// Reads up to `size` bytes; a short read is the end of the file.
std::optional<QByteArray> readSlice(QFile& file, qint64 size)
{
    // QFile::read returns fewer bytes at the end of the file without setting an error, so only a
    // device error becomes none.
    QByteArray data = file.read(size);
    if (file.error() != QFile::NoError) {
        return std::nullopt;
    }
    return data;
}
} // namespace

RecordCipher::RecordCipher(const AccountKey& key, const QString& account)
    : account_(account), keyId_(key.keyId()), fieldsKey_(key.subkey(AccountKey::Use::RecordFields)),
      namesKey_(key.subkey(AccountKey::Use::RecordNames)), filesKey_(key.subkey(AccountKey::Use::Files)),
      checkKey_(key.subkey(AccountKey::Use::Check))
{
}

RecordCipher::~RecordCipher()
{
    for (auto* key : {&fieldsKey_, &namesKey_, &filesKey_, &checkKey_}) {
        sodium_memzero(key->data(), key->size());
    }
}

// This is a keyed 16-byte hash under namesKey_, shown as 32 hexadecimal digits. The same digest
// under the same key always gives the same name.
QString RecordCipher::recordName(const QString& md5) const
{
    const QByteArray digest = md5.toLatin1();
    std::array<unsigned char, 16> hash{};
    crypto_generichash(hash.data(), hash.size(), bytesOf(digest), quint64(digest.size()), namesKey_.data(),
                       namesKey_.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash.data()), hash.size()).toHex());
}

QByteArray RecordCipher::associatedData(const QString& recordType, const QString& recordName) const
{
    // Each part ends in a zero byte, which none of them can hold, so that no
    // two different triples read the same.
    QByteArray data = "quillo record v1";
    data.append('\0');
    // For account "a", type "Copy" and name "n", the data is the prefix and a zero, then a, zero,
    // Copy, zero, n, zero.
    for (const QString& part : {account_, recordType, recordName}) {
        data.append(part.toUtf8());
        data.append('\0');
    }
    return data;
}

QByteArray RecordCipher::seal(const QString& recordType, const QString& recordName, const QByteArray& plain) const
{
    return sealWith(fieldsKey_, associatedData(recordType, recordName), plain);
}

std::optional<QByteArray> RecordCipher::open(const QString& recordType, const QString& recordName,
                                             const QByteArray& sealed) const
{
    return openWith(fieldsKey_, associatedData(recordType, recordName), sealed);
}

QByteArray RecordCipher::checkValue() const
{
    // Binds the fixed text to the type "Account" and the key id under a subkey of its own, so the
    // key can be tested without any record.
    return sealWith(checkKey_, associatedData("Account", keyId_), kCheckText);
}

bool RecordCipher::acceptsCheckValue(const QByteArray& sealed) const
{
    const std::optional<QByteArray> plain = openWith(checkKey_, associatedData("Account", keyId_), sealed);
    // A box that does not open, or that holds any other text, counts as a wrong key.
    return plain && *plain == kCheckText;
}

bool RecordCipher::encryptFile(const QString& source, const QString& target, const QString& recordName,
                               const QString& field) const
{
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        return false;
    }
    // A file binds to its field name where a box binds its record type, with the record name
    // beside it.
    const QByteArray associated = associatedData(field, recordName);
    crypto_secretstream_xchacha20poly1305_state state;
    QByteArray header(crypto_secretstream_xchacha20poly1305_HEADERBYTES, Qt::Uninitialized);
    // The header starts the stream and must be the first bytes of the target, because decryptFile
    // reads it back before any slice.
    crypto_secretstream_xchacha20poly1305_init_push(&state, bytesOf(header), filesKey_.data());
    bool written = out.write(header) == header.size();
    QByteArray sealed(kSealedSliceBytes, Qt::Uninitialized);
    // The last slice is the one shorter than a whole slice, even if empty.
    bool last = false;
    while (written && !last) {
        // An 8 MiB file reads two full slices and then an empty one, which is pushed as the final
        // slice. An empty file becomes one empty final slice.
        const std::optional<QByteArray> slice = readSlice(in, fileSliceBytes);
        if (!slice) {
            written = false;
            break;
        }
        last = slice->size() < fileSliceBytes;
        unsigned long long length = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &state, bytesOf(sealed), &length, bytesOf(*slice), quint64(slice->size()), bytesOf(associated),
            quint64(associated.size()),
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        written = out.write(sealed.constData(), qint64(length)) == qint64(length);
    }
    sodium_memzero(&state, sizeof state);
    // Without commit, QSaveFile discards what was written, so target is replaced only when every
    // write succeeded.
    return written && out.commit();
}

bool RecordCipher::decryptFile(const QString& source, const QString& target, const QString& recordName,
                               const QString& field) const
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray associated = associatedData(field, recordName);
    // A file shorter than the header, or a header the key rejects, fails before the target is
    // opened.
    const std::optional<QByteArray> header = readSlice(in, crypto_secretstream_xchacha20poly1305_HEADERBYTES);
    crypto_secretstream_xchacha20poly1305_state state;
    if (!header || header->size() != crypto_secretstream_xchacha20poly1305_HEADERBYTES
        || crypto_secretstream_xchacha20poly1305_init_pull(&state, bytesOf(*header), filesKey_.data()) != 0) {
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray plain(fileSliceBytes, Qt::Uninitialized);
    bool finished = false;
    bool ok = true;
    while (ok && !finished) {
        // Each read takes one whole sealed slice, because encryptFile made every slice but the
        // last full size. A stream cut short ends in a short or empty read that does not open, so
        // only the final tag ends the loop with success.
        const std::optional<QByteArray> slice = readSlice(in, kSealedSliceBytes);
        unsigned long long length = 0;
        unsigned char tag = 0;
        ok = slice
             && crypto_secretstream_xchacha20poly1305_pull(&state, bytesOf(plain), &length, &tag, bytesOf(*slice),
                                                           quint64(slice->size()), bytesOf(associated),
                                                           quint64(associated.size()))
                    == 0
             && out.write(plain.constData(), qint64(length)) == qint64(length);
        finished = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    }
    sodium_memzero(&state, sizeof state);
    // This buffer held decrypted bytes, so it is cleared along with the stream state.
    sodium_memzero(plain.data(), size_t(plain.size()));
    // Bytes after the final slice were added by someone else.
    ok = ok && in.atEnd();
    if (!ok) {
        // Nothing reaches target unless every slice opened and the input ended right after the
        // final one.
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
