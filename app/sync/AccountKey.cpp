/*
 * Holds the 32-byte account key in memory, zeroes it on destruction, and converts it to and from
 * the recovery key a user writes down. The recovery key is the version symbol, the key's 256 bits
 * packed into 52 base-32 symbols (the last padded with zero bits), and one mod-37 check symbol. It
 * is printed in dash-separated groups of six. Reading one back drops spaces and dashes, maps each
 * symbol to a value, then checks the version, the check symbol and the padding before rebuilding
 * the bytes. Each use of the key gets its own libsodium subkey, derived from the key, a fixed
 * context and the use's number.
 */
#include "sync/AccountKey.h"

#include <QList>
#include <sodium.h>

namespace {
// Crockford's base 32, and its five extra symbols for check values 32 to 36.
constexpr char kSymbols[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U";
constexpr int kCheckModulus = 37;
// 256 bits plus 4, divided by 5, rounds up to 52 symbols: 51 full ones and a last one holding 1
// key bit.
constexpr int kDataSymbols = (AccountKey::size * 8 + 4) / 5; // 52, the last padded with zero bits
constexpr int kGroupLength = 6;
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QuilloAK";

int symbolValue(QChar c, bool allowCheckSymbols)
{
    const QChar upper = c.toUpper();
    if (upper == 'O') {
        return 0;
    }
    if (upper == 'I' || upper == 'L') {
        return 1;
    }
    const int limit = allowCheckSymbols ? kCheckModulus : 32;
    for (int i = 0; i < limit; ++i) {
        if (upper == QLatin1Char(kSymbols[i])) {
            return i;
        }
    }
    return -1;
}

// The symbols read as one base-32 number, modulo 37: a prime larger than 32,
// so that any single wrong symbol and any two swapped neighbours change it.
int checkValue(const QList<int>& values)
{
    int remainder = 0;
    for (const int value : values) {
        // The remainder stays below 37, so remainder * 32 + value is at most 1188 and never
        // overflows an int.
        remainder = (remainder * 32 + value) % kCheckModulus;
    }
    return remainder;
}
} // namespace

AccountKey::~AccountKey()
{
    sodium_memzero(key_.data(), key_.size());
}

AccountKey::AccountKey(const AccountKey& other) = default;
AccountKey& AccountKey::operator=(const AccountKey& other) = default;

std::optional<AccountKey> AccountKey::generate()
{
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    AccountKey key;
    randombytes_buf(key.key_.data(), key.key_.size());
    return key;
}

std::optional<AccountKey> AccountKey::fromBytes(const QByteArray& bytes)
{
    // Only exactly 32 bytes are accepted, and libsodium must start, just as generate requires.
    if (bytes.size() != size || sodium_init() < 0) {
        return std::nullopt;
    }
    AccountKey key;
    std::copy(bytes.begin(), bytes.end(), key.key_.begin());
    return key;
}

QByteArray AccountKey::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(key_.data()), size);
}

QString AccountKey::recoveryKey() const
{
    QList<int> values{formatVersion};
    quint32 buffer = 0;
    int bits = 0;
    // Bits flow in 8 at a time and leave 5 at a time, so at most 12 bits are pending. After 32
    // bytes, 1 bit is left for the padding step.
    for (const unsigned char byte : key_) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            values.append(int((buffer >> bits) & 31));
        }
    }
    if (bits > 0) {
        // The leftover bit is shifted up 4 places so the padding below it is zero, which
        // fromRecoveryKey insists on.
        values.append(int((buffer << (5 - bits)) & 31));
    }
    // The check value covers the version symbol too, and can be 32 to 36, hence the extra symbols.
    values.append(checkValue(values));
    QString text;
    // The 54 symbols, which are version, 52 data symbols and check, give nine groups of six joined
    // by eight dashes.
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0 && i % kGroupLength == 0) {
            text += '-';
        }
        text += QLatin1Char(kSymbols[values[i]]);
    }
    return text;
}

std::optional<AccountKey> AccountKey::fromRecoveryKey(const QString& text)
{
    QString compact;
    for (const QChar c : text) {
        if (!c.isSpace() && c != '-') {
            compact += c;
        }
    }
    // After dashes and spaces are removed, anything other than 54 symbols is refused before any
    // symbol is read.
    if (compact.size() != 1 + kDataSymbols + 1) {
        return std::nullopt;
    }
    QList<int> values;
    for (int i = 0; i < compact.size() - 1; ++i) {
        const int value = symbolValue(compact[i], false);
        if (value < 0) {
            return std::nullopt;
        }
        values.append(value);
    }
    // An unknown last symbol gives -1, which never equals a check value of 0 to 36, so it is
    // refused too.
    if (values.first() != formatVersion || symbolValue(compact.back(), true) != checkValue(values)) {
        return std::nullopt;
    }
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    // Starts after the version symbol: 52 symbols give 260 bits, so 32 bytes come out with 4 bits
    // left over.
    for (int i = 1; i < values.size(); ++i) {
        buffer = (buffer << 5) | quint32(values[i]);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xff));
        }
    }
    // The padding bits of the last symbol are zero in a key this program wrote.
    if ((buffer & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return fromBytes(bytes);
}

QString AccountKey::keyId() const
{
    // Only the first 8 bytes of a subkey of its own are shown, as 16 hex digits, so the id reveals
    // neither the key nor any other subkey.
    const std::array<unsigned char, size> idKey = subkey(Use::KeyId);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(idKey.data()), 8).toHex());
}

std::array<unsigned char, AccountKey::size> AccountKey::subkey(Use use) const
{
    std::array<unsigned char, size> derived{};
    // The use's number is the subkey id, and the fixed 8-character context keeps these subkeys
    // apart from those of any other context.
    crypto_kdf_derive_from_key(derived.data(), derived.size(), quint64(use), kKdfContext, key_.data());
    return derived;
}
