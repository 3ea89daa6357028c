#pragma once

#include "sync/AccountKey.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Seals what an encrypted account keeps on the server, and opens it again.
//
// A record's fields travel as one box: XChaCha20-Poly1305 under a random
// nonce, with the account, the record type and the record name as associated
// data, so that a box the server moved to another name, type or account does
// not open. A record's name is a keyed hash of its digest: equal copies still
// meet under one name, but nobody without the key can confirm a guess. Files
// go through libsodium's secretstream in slices, bound the same way, and a
// stream cut short does not open.
class RecordCipher {
public:
    // Plain bytes per file slice: the size the server hands files out in.
    static constexpr qint64 fileSliceBytes = 4 * 1024 * 1024;

    RecordCipher(const AccountKey& key, const QString& account);
    ~RecordCipher();
    RecordCipher(const RecordCipher&) = delete;
    RecordCipher& operator=(const RecordCipher&) = delete;

    const QString& keyId() const { return keyId_; }
    // The name of the record of digest `md5`: 32 hexadecimal digits.
    QString recordName(const QString& md5) const;

    QByteArray seal(const QString& recordType, const QString& recordName, const QByteArray& plain) const;
    // None when the box was changed, or belongs to another name, type, account or key.
    std::optional<QByteArray> open(const QString& recordType, const QString& recordName,
                                   const QByteArray& sealed) const;

    // The account row's check value: tells a wrong key at once, before any
    // record is tried.
    QByteArray checkValue() const;
    bool acceptsCheckValue(const QByteArray& sealed) const;

    // Writes `target` from `source`; false (and no target) on any failure.
    // `decryptFile` also refuses a stream that is cut short or runs on.
    bool encryptFile(const QString& source, const QString& target, const QString& recordName,
                     const QString& field) const;
    bool decryptFile(const QString& source, const QString& target, const QString& recordName,
                     const QString& field) const;

private:
    QByteArray associatedData(const QString& recordType, const QString& recordName) const;

    QString account_;
    QString keyId_;
    std::array<unsigned char, AccountKey::size> fieldsKey_;
    std::array<unsigned char, AccountKey::size> namesKey_;
    std::array<unsigned char, AccountKey::size> filesKey_;
    std::array<unsigned char, AccountKey::size> checkKey_;
};
