/*
 * Decides which key seals one account's records. The key bytes are read from the keyring under a
 * per-account secret name, and the account row is read from the server. A key counts only when the
 * row's version, key id and check value match a RecordCipher built from it. open() asks the
 * keyring before the server. For an account with no row, it keeps a new key in the keyring, saves
 * the row, and then reads the row back to learn whose key stands. Only Ready results carry a
 * cipher.
 */
#include "sync/AccountKeys.h"

#include "platform/SecretStore.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("AccountKeys", text);
}
} // namespace

QString AccountKeys::secretName(const QString& account) const
{
    return "cloud account key of " + account;
}

AccountKeys::Result AccountKeys::ready(const AccountKey& key, const QString& account) const
{
    return {State::Ready, std::make_shared<RecordCipher>(key, account), {}};
}

// Two layers: the outer optional is empty when the request failed, with `problem` set to the
// error's description; the inner one is empty when the server answered but no record has the row's
// type. The cancel flag is never set, so the request runs to its end.
std::optional<std::optional<CloudRecord>> AccountKeys::fetchRow(QString* problem)
{
    const CloudCancelFlag running;
    const CloudQueryPage page = database_.fetchRecords({recordName}, std::nullopt, running);
    if (page.error) {
        *problem = page.error->description;
        return std::nullopt;
    }
    for (const CloudRecord& record : page.records) {
        if (record.recordType == recordType) {
            return std::optional(record);
        }
    }
    return std::optional<CloudRecord>();
}

// All three must hold: the version equals formatVersion exactly, the keyId equals the cipher's,
// and the cipher accepts the decoded check value. A missing version or keyId compares unequal to a
// value, so a partial row accepts no key.
bool AccountKeys::rowAccepts(const CloudRecord& row, const RecordCipher& cipher)
{
    const QByteArray check = QByteArray::fromBase64(row.string("check").value_or(QString()).toLatin1());
    return row.integer("version") == AccountKey::formatVersion && row.string("keyId") == cipher.keyId()
           && cipher.acceptsCheckValue(check);
}

AccountKeys::Result AccountKeys::open(const QString& account)
{
    // A failed keyring read, as opposed to a read that finds no secret, ends the call as NoKeyring
    // before any server request.
    const Outcome<std::optional<QByteArray>> held = secrets_.read(secretName(account));
    if (!held) {
        return {State::NoKeyring,
                {},
                tr("No desktop keyring answers (%1): encrypted sync needs one to keep the account key.")
                    .arg(held.failure().message)};
    }
    QString problem;
    const std::optional<std::optional<CloudRecord>> row = fetchRow(&problem);
    if (!row) {
        return {State::Unreachable, {}, problem};
    }
    // A secret whose bytes fromBytes refuses counts as no key held; when there is no row, a
    // generated key is then written over it.
    const std::optional<AccountKey> key = *held ? AccountKey::fromBytes(**held) : std::nullopt;
    if (*row) {
        // A row with no version, or a newer one, reads as Unreachable, so no key is tried against
        // it. An older version falls through, and rowAccepts' exact check then asks for a recovery
        // key.
        if (const std::optional<qint64> version = (*row)->integer("version");
            !version || *version > AccountKey::formatVersion) {
            return {State::Unreachable, {}, tr("The account was encrypted by a newer version of Quillo.")};
        }
        // A held key that the row refuses is left in the keyring unchanged; only a recovery key
        // that the row accepts replaces it.
        if (key && rowAccepts(**row, RecordCipher(*key, account))) {
            return ready(*key, account);
        }
        return {State::NeedsRecoveryKey,
                {},
                tr("This account is encrypted: enter its recovery key, shown in Sync preferences on a computer "
                   "that syncs with it.")};
    }
    // The first computer of the account: the key goes into the keyring before
    // the server hears of it, so that no record is ever sealed with a key
    // that could be lost.
    std::optional<AccountKey> made = key ? key : AccountKey::generate();
    if (!made) {
        return {State::Unreachable, {}, tr("The encryption library could not start.")};
    }
    // A key already held whose row is gone is announced again as it is; only a freshly generated
    // key is written.
    if (!key) {
        if (const Done kept = secrets_.write(secretName(account), made->bytes()); !kept) {
            return {State::NoKeyring,
                    {},
                    tr("The desktop keyring did not keep the account key (%1): encrypted sync stays off.")
                        .arg(kept.failure().message)};
        }
    }
    const RecordCipher cipher(*made, account);
    const CloudRecord newRow{recordType,
                             recordName,
                             {{"version", qint64(AccountKey::formatVersion)},
                              {"keyId", cipher.keyId()},
                              {"check", QString::fromLatin1(cipher.checkValue().toBase64())}}};
    // Another computer may have made the account's key at the same moment:
    // the row saved first stays, and the row read next decides.
    (void)database_.modifyRecords({newRow}, {}, CloudCancelFlag());
    // If the read-back finds no row at all, the call is Unreachable rather than Ready.
    const std::optional<std::optional<CloudRecord>> kept = fetchRow(&problem);
    if (!kept || !*kept) {
        return {State::Unreachable, {}, kept ? tr("The server did not keep the account row.") : problem};
    }
    // This accepts the key only if the row that stayed was sealed with this same key; otherwise
    // another computer's row won.
    if (rowAccepts(**kept, cipher)) {
        return ready(*made, account);
    }
    return {
        State::NeedsRecoveryKey, {}, tr("Another computer made this account's key meanwhile: enter its recovery key.")};
}

AccountKeys::Result AccountKeys::enterRecoveryKey(const QString& account, const QString& text)
{
    // Text that fromRecoveryKey cannot parse is reported as a typo without asking the server.
    const std::optional<AccountKey> key = AccountKey::fromRecoveryKey(text);
    if (!key) {
        return {State::WrongRecoveryKey, {}, tr("This recovery key has a typo: check it and try again.")};
    }
    QString problem;
    const std::optional<std::optional<CloudRecord>> row = fetchRow(&problem);
    if (!row) {
        return {State::Unreachable, {}, problem};
    }
    // No row at all is also WrongRecoveryKey: a recovery key can only join an account that already
    // has a row.
    if (!*row || !rowAccepts(**row, RecordCipher(*key, account))) {
        return {State::WrongRecoveryKey, {}, tr("This is not the recovery key of this account.")};
    }
    // The keyring is written only after the row accepted the key.
    if (const Done kept = secrets_.write(secretName(account), key->bytes()); !kept) {
        return {State::NoKeyring,
                {},
                tr("The desktop keyring did not keep the account key (%1).").arg(kept.failure().message)};
    }
    return ready(*key, account);
}

std::optional<QString> AccountKeys::recoveryKey(const QString& account)
{
    const Outcome<std::optional<QByteArray>> held = secrets_.read(secretName(account));
    // A keyring failure, a missing secret and unreadable bytes all give none; no server request is
    // made.
    const std::optional<AccountKey> key = held && *held ? AccountKey::fromBytes(**held) : std::nullopt;
    return key ? std::optional(key->recoveryKey()) : std::nullopt;
}
