#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// The key of an encrypted cloud account: 32 random bytes made by the first
// computer that syncs with the account, carried to the others by the user as a
// recovery key. Never derived from the server's password. Every use takes a
// subkey of its own, so that a record name's hash says nothing of the key that
// seals the record.
class AccountKey {
public:
    static constexpr int size = 32;
    // The version the account row and the recovery key carry.
    static constexpr int formatVersion = 1;

    ~AccountKey();
    AccountKey(const AccountKey& other);
    AccountKey& operator=(const AccountKey& other);

    // A new random key; none when libsodium cannot start.
    static std::optional<AccountKey> generate();
    static std::optional<AccountKey> fromBytes(const QByteArray& bytes);
    // A recovery key as the user typed it: case, spaces and dashes do not
    // matter, and O, I and L read as 0, 1 and 1. None when it is malformed or
    // its check character does not match (a typo).
    static std::optional<AccountKey> fromRecoveryKey(const QString& text);

    // The 32 bytes, for the keyring only.
    QByteArray bytes() const;
    // The key for the user to write down: a version character, the key in
    // base 32 and a check character, in groups of six.
    QString recoveryKey() const;
    // Names the key on the server without telling anything of it.
    QString keyId() const;

    enum class Use : quint64 { RecordFields = 1, RecordNames = 2, Files = 3, KeyId = 4, Check = 5 };
    std::array<unsigned char, size> subkey(Use use) const;

private:
    AccountKey() = default;
    std::array<unsigned char, size> key_{};
};
